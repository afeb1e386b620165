#!/usr/bin/env bash
# The one test command: installs what is missing, builds, and runs every test.
#   bash scripts/test.sh
# Screenshots of the page land in $LUMIVOX_SCREENSHOTS (default: build/screenshots).
set -uo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
failed=()

# Each phase's time, for the summary at the end.
phase_names=()
phase_seconds=()
phase_started=$SECONDS
current_phase=""
step() {
    if [[ -n "$current_phase" ]]; then
        phase_names+=("$current_phase")
        phase_seconds+=($((SECONDS - phase_started)))
    fi
    current_phase=$*
    phase_started=$SECONDS
    echo
    echo "==== $*"
}
print_phase_times() {
    step "summary"
    local i
    for i in "${!phase_names[@]}"; do
        printf '%6d s  %s\n' "${phase_seconds[$i]}" "${phase_names[$i]}"
    done
    printf '%6d s  in all\n' "$SECONDS"
}

step "set-up"
bash scripts/setup.sh || { echo "set-up failed"; exit 1; }

run_preset() {
    local preset=$1
    shift
    step "build: $preset"
    if ! cmake --preset "$preset" >/dev/null ||
        ! cmake --build --preset "$preset" -j "$jobs"; then
        failed+=("build $preset")
        return
    fi
    step "tests: $preset"
    ctest --preset "$preset" -j "$jobs" "$@" || failed+=("tests $preset")
}

# The Windows programs are built first: the Linux host's tests run winsys-bridge.exe and the
# Windows fixture programs under Wine.
step "build: windows"
windows_built=false
if cmake --preset windows >/dev/null && cmake --build --preset windows -j "$jobs"; then
    windows_built=true
else
    failed+=("build windows")
fi

run_preset linux

# The core's suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
step "build: linux-sanitize"
if cmake --preset linux-sanitize >/dev/null &&
    cmake --build --preset linux-sanitize -j "$jobs" --target core_tests; then
    step "tests: linux-sanitize"
    ctest --preset linux-sanitize -j "$jobs" -L '^core$' || failed+=("tests linux-sanitize")
else
    failed+=("build linux-sanitize")
fi
# The manager and its cancellation contexts under ThreadSanitizer: only what runs jobs and
# refreshes on background threads, to keep the run short.
step "build: linux-tsan"
tsan_targets=(context_test background_work_test manager_state_test manager_jobs_test download_test)
if cmake --preset linux-tsan >/dev/null &&
    cmake --build --preset linux-tsan -j "$jobs" --target "${tsan_targets[@]}"; then
    step "tests: linux-tsan"
    ctest --preset linux-tsan -j "$jobs" -R '^(Context|BackgroundWork|ManagerState|Jobs|Install|Uninstall|SelfUpdate|Download)\.' ||
        failed+=("tests linux-tsan")
else
    failed+=("build linux-tsan")
fi
# Every fuzz target over its seeds and a short bounded run (docs/fuzzing.md).
step "fuzz smoke"
bash scripts/fuzz.sh --smoke || failed+=("fuzz smoke")
# The Windows tests, run through Wine (docs/windows.md).
if $windows_built; then
    step "tests: windows"
    ctest --preset windows -j "$jobs" || failed+=("tests windows")
    # The Windows product end to end, its page in Chromium (docs/windows.md).
    step "page: the Windows product under Wine"
    bash scripts/test-windows-page.sh || failed+=("windows page tests")
fi

if [[ -x scripts/test-web.sh ]]; then
    step "page: browser tests"
    LUMIVOX_SCREENSHOTS=${LUMIVOX_SCREENSHOTS:-$PWD/build/screenshots} \
        bash scripts/test-web.sh build/linux || failed+=("page tests")
fi

print_phase_times
echo
if ((${#failed[@]})); then
    echo "FAILED: ${failed[*]}"
    exit 1
fi
echo "All test suites passed."
