#!/usr/bin/env bash
# Builds the benchmarks (optimised, in build/bench; the tests are configured too because some
# benchmarks reuse their loopback servers) and runs every one, printing its results.
# Exits non-zero when a benchmark failed or missed one of its goals.
#
# Usage: scripts/bench.sh [NAME...]    (no names: all of them)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/bench"

# One line per benchmark: "target:program path under the build folder".
benchmarks=(
    "transport_bench:bench/transport/transport_bench"
    "download_bench:bench/download/download_bench"
    "state_bench:bench/manager/state_bench"
    "wine_state_bench:bench/manager/wine_state_bench"
    "idle_bench:bench/idle/idle_bench"
    "startup_bench:bench/startup/startup_bench"
)

selected=()
for entry in "${benchmarks[@]}"; do
    name="${entry%%:*}"
    if [[ $# -eq 0 ]] || [[ " $* " == *" $name "* ]]; then
        selected+=("$entry")
    fi
done
if [[ ${#selected[@]} -eq 0 ]]; then
    echo "no benchmark named: $*" >&2
    exit 2
fi

targets=()
for entry in "${selected[@]}"; do
    targets+=("${entry%%:*}")
done

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMIVOX_TESTS=ON -DLUMIVOX_BENCH=ON \
    >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" >/dev/null
# The Linux host's benchmarks run the Windows build's bridge and the demo's installers.
if [[ " ${targets[*]} " =~ " "(wine_state_bench|idle_bench|startup_bench)" " ]]; then
    (cd "$root" && cmake --preset windows >/dev/null &&
        cmake --build --preset windows -j"$(nproc)" --target winsys-bridge demo_installers \
            >/dev/null)
fi

status=0
for entry in "${selected[@]}"; do
    name="${entry%%:*}"
    echo "== $name"
    runner=()
    if [[ "$name" == startup_bench || "$name" == idle_bench ]]; then
        # Opens the launcher's window: a virtual display of its own, and a session bus as a
        # desktop has one (without it GTK and WebKit try to start one on every launch).
        runner=(xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session --)
    fi
    if ! "${runner[@]}" "$build/${entry#*:}"; then
        echo "== $name: failed or missed a goal"
        status=1
    fi
done
exit "$status"
