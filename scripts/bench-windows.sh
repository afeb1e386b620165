#!/usr/bin/env bash
# Benchmark of the Windows product under Wine (bench/windows/round-trip.bench.mjs): the page's
# launcherState round trip and the launcher's CPU time with an idle window. Exits non-zero when
# a goal is missed. Needs the WebView2 SDK (scripts/fetch-webview2.sh) for the stand-in runtime.
#
#   bash scripts/bench-windows.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$(nproc 2>/dev/null || echo 2)" --target LumivoxLauncher webview2_standin
if [[ ! -d tests/web/node_modules/playwright-core ]]; then
    (cd tests/web && npm ci --no-audit --no-fund)
fi
export WINEPREFIX="$root/build/windows/tests/page-wine-prefix"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    mkdir -p "$WINEPREFIX"
    timeout 600 xvfb-run -a wineboot -i
fi
trap 'wineserver -k 2>/dev/null || true' EXIT
xvfb-run -a -s "-screen 0 1920x1080x24" sh -c 'node bench/windows/round-trip.bench.mjs'
