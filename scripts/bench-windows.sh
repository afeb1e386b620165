#!/usr/bin/env bash
# Benchmark of the Windows product under Wine (bench/windows/round-trip.bench.mjs) beside the
# Linux launcher: the page's launcherState round trip and the launcher's CPU time with an idle
# window. Exits non-zero when a goal is missed. Needs the WebView2 SDK (scripts/fetch-webview2.sh)
# for the stand-in runtime.
#
#   bash scripts/bench-windows.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs=$(nproc 2>/dev/null || echo 2)
# At most 4: other builds and test runs share the machine.
jobs=$((jobs < 4 ? jobs : 4))
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs" --target LumivoxLauncher webview2_standin
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$jobs" --target lumivox-launcher-testhook
if [[ ! -d tests/web/node_modules/playwright-core ]]; then
    (cd tests/web && npm ci --no-audit --no-fund)
fi
source "$root/scripts/page-wine.sh"
# The Linux launcher wants a session bus, as a desktop has one.
bus=()
if command -v dbus-run-session >/dev/null; then
    bus=(dbus-run-session --)
fi
"${with_display[@]}" "${bus[@]}" node bench/windows/round-trip.bench.mjs
