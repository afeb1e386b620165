#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset) and runs them (docs/fuzzing.md).
#   scripts/fuzz.sh [TARGET] [SECONDS]   one target, or every target, SECONDS each (default 60)
#   scripts/fuzz.sh --smoke              every target over its seeds, then a short bounded run
# New inputs a run finds go to build/fuzz/corpus/<target>; the seeds in fuzz/corpus are only
# read. A failing input is written to build/fuzz/findings/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."

smoke=false
target=""
seconds=60
if [[ "${1:-}" == "--smoke" ]]; then
    smoke=true
else
    target=${1:-}
    seconds=${2:-60}
fi

all_targets=()
for source in fuzz/*_fuzz.cpp; do
    all_targets+=("$(basename "$source" .cpp)")
done
if [[ -n "$target" ]]; then
    if [[ ! -f "fuzz/$target.cpp" ]]; then
        echo "no such target: $target (one of: ${all_targets[*]})" >&2
        exit 2
    fi
    targets=("$target")
else
    targets=("${all_targets[@]}")
fi

jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs" --target "${targets[@]}"

build=build/fuzz
failed=()
for name in "${targets[@]}"; do
    program="$build/fuzz/$name"
    seeds="fuzz/corpus/$name"
    findings="$build/findings/$name"
    mkdir -p "$findings"
    common=(-artifact_prefix="$findings/" -print_final_stats=1 -detect_leaks=1)
    if $smoke; then
        echo "==== $name: seeds, then 2000 runs (at most 10 s)"
        # A scratch copy of the seeds, so the short run does not grow the repository's corpus.
        scratch=$(mktemp -d)
        cp "$seeds"/* "$scratch"/
        if ! "$program" "${common[@]}" "$seeds"/* >"$findings/seeds.log" 2>&1 ||
            ! "$program" "${common[@]}" -seed=1 -runs=2000 -max_total_time=10 "$scratch" \
                >"$findings/run.log" 2>&1; then
            tail -n 30 "$findings/seeds.log" "$findings/run.log" 2>/dev/null || true
            failed+=("$name")
        fi
        rm -rf "$scratch"
    else
        echo "==== $name: $seconds s"
        corpus="$build/corpus/$name"
        mkdir -p "$corpus"
        if ! "$program" "${common[@]}" -max_total_time="$seconds" "$corpus" "$seeds"; then
            failed+=("$name")
        fi
    fi
done

if ((${#failed[@]})); then
    echo "FAILED: ${failed[*]} (inputs in $build/findings/)"
    exit 1
fi
echo "Fuzz targets passed: ${targets[*]}"
