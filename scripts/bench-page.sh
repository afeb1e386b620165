#!/usr/bin/env bash
# Benchmark of the page's redraw in Chromium (bench/page/render.bench.mjs): time per render()
# with 4 and with 40 apps against the 2 ms goal, and the document's node count over 1,000
# polls, which must not grow. Exits non-zero when a goal is missed.
#
#   scripts/bench-page.sh BUILD_DIR
#
# Like scripts/test-web.sh, it builds the assembled page in BUILD_DIR (configuring it when
# needed) and installs the npm packages of tests/web with `npm ci` when they are missing.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(realpath -m "${1:?usage: $0 BUILD_DIR}")"

web="$root/tests/web"
if [[ ! -d "$web/node_modules/playwright-core" ]]; then
    (cd "$web" && npm ci --no-audit --no-fund)
fi
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" --target lumivox_page_html

LUMIVOX_PAGE="$build/page/index.html" node "$root/bench/page/render.bench.mjs"
