#!/usr/bin/env bash
# The Windows product end to end: LumivoxLauncher.exe under Wine and Xvfb with the stand-in
# WebView2 runtime beside it and its page in Debian's Chromium (tests/web/windows).
#
#   scripts/test-windows-page.sh [SCREENSHOT_DIR]
#
# Builds what it needs of the windows preset (the launcher, the stand-in, the demo installers)
# and of the linux preset (lumivox-release), and runs in a Wine prefix of its own
# (build/windows/tests/page-wine-prefix), ended with the run. Screenshots go to SCREENSHOT_DIR,
# else $LUMIVOX_SCREENSHOTS, else build/screenshots.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs=$(nproc 2>/dev/null || echo 2)
# At most 4: other builds and test runs share the machine.
jobs=$((jobs < 4 ? jobs : 4))
shots="$(realpath -m "${1:-${LUMIVOX_SCREENSHOTS:-$root/build/screenshots}}")"

cmake --preset windows >/dev/null
if [[ ! -f build/windows/webview2-sdk/build/native/include/WebView2.h ]]; then
    echo "the windows build has no WebView2 SDK (scripts/fetch-webview2.sh): no engine and no" \
        "stand-in, skipped"
    exit 0
fi
cmake --build --preset windows -j "$jobs" --target LumivoxLauncher webview2_standin standin_dismiss_box standin_exit_code demo_installers \
    winsys_echo_app winsys_protect_bridge
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$jobs" --target lumivox-release slow_host_exit

web="$root/tests/web"
if [[ ! -d "$web/node_modules/playwright-core" ]]; then
    (cd "$web" && npm ci --no-audit --no-fund)
fi

source "$root/scripts/page-wine.sh"

mkdir -p "$shots"
export LUMIVOX_SCREENSHOTS="$shots"
export LUMIVOX_WINDOWS_BUILD="$root/build/windows"
export LUMIVOX_RELEASE_TOOL="$root/build/linux/tools/lumivox-release"
export LUMIVOX_SLOW_HOST_EXIT="$root/build/linux/tests/support/libslow_host_exit.so"
cd "$web"
"${with_display[@]}" node --test --test-concurrency=1 windows/
echo "screenshots: $shots"
