#!/usr/bin/env bash
# Browser tests of the launcher's page, in Debian's Chromium (/usr/bin/chromium).
#
#   scripts/test-web.sh BUILD_DIR [SCREENSHOT_DIR]
#
# Builds the assembled page (target lumivox_page_html, BUILD_DIR/page/index.html) and the
# headless host the end-to-end page test drives (lumivox-headless; BUILD_DIR
# is configured first when it is not a CMake build folder yet) and runs tests/web against
# exactly that document with node's test runner. Screenshots go to SCREENSHOT_DIR, else
# $LUMIVOX_SCREENSHOTS, else build/screenshots. The npm packages pinned in
# tests/web/package-lock.json are installed with `npm ci` when missing; no browser is ever
# downloaded.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [[ $# -lt 1 || $# -gt 2 ]]; then
    echo "usage: $0 BUILD_DIR [SCREENSHOT_DIR]" >&2
    exit 2
fi
build="$(realpath -m "$1")"
shots="$(realpath -m "${2:-${LUMIVOX_SCREENSHOTS:-$root/build/screenshots}}")"

if [[ ! -x "${LUMIVOX_CHROMIUM:-/usr/bin/chromium}" ]]; then
    echo "Chromium is missing: apt-get install chromium" >&2
    exit 1
fi
web="$root/tests/web"
if [[ ! -d "$web/node_modules/playwright-core" || ! -d "$web/node_modules/axe-core" ]]; then
    (cd "$web" && npm ci --no-audit --no-fund)
fi
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" --target lumivox_page_html lumivox-headless

mkdir -p "$shots"
export LUMIVOX_PAGE="$build/page/index.html"
export LUMIVOX_SCREENSHOTS="$shots"
cd "$web"
# One test file at a time: each starts its own browser, and the machine has two cores.
node --test --test-concurrency=1 page/
echo "screenshots: $shots"
