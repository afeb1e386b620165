#!/usr/bin/env bash
# Runs the launcher on Linux against a demo catalog, its apps installed into a Wine prefix.
#
#   bash scripts/run.sh              the demo: a local catalog server with three apps
#   LUMIVOX_DEMO=0 bash scripts/run.sh   the build-time default server instead (unreachable in a
#                                    default build: the offline fallback with its warnings)
#
# Installs missing Debian packages, builds the linux preset's lumivox-launcher and
# lumivox-release and the windows preset's winsys-bridge and demo installers, gets the demo's own
# Wine prefix ready (build/demo/wine), installs Lumivox Ovidra 1.0.0 there so that an update is
# offered, publishes the newest installers with `lumivox-release serve` on 127.0.0.1 and starts
# the launcher with QUORVALE_LAUNCHER_SERVER and QUORVALE_LAUNCHER_HOME (build/demo/home).
#
# With a display ($DISPLAY) the window opens and the demo ends when it is closed. Without one it
# runs under xvfb-run, waits until the launcher has fetched the catalog and the page has had a few
# seconds to show it, saves a screenshot and ends.
#
# LUMIVOX_DEMO_WINDOWS=1 runs the Windows product instead: LumivoxLauncher.exe under Wine with the
# stand-in WebView2 runtime and its page in Chromium (a screenshot
# launcher-windows-demo.png without a display).
# Settings: LUMIVOX_DEMO_PORT (the server's port, default any free one), LUMIVOX_DEMO_WAIT
# (seconds given to the page before the screenshot, default 8), LUMIVOX_SCREENSHOTS (where the
# screenshot goes, default build/screenshots). A second run reuses the builds and the prefix.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs=$(nproc 2>/dev/null || echo 2)
demo_mode=${LUMIVOX_DEMO:-1}
demo="$root/build/demo"
shots="${LUMIVOX_SCREENSHOTS:-$root/build/screenshots}"
wait_seconds=${LUMIVOX_DEMO_WAIT:-8}

say() { echo "==== $*"; }

bash scripts/setup.sh

say "build: linux (lumivox-launcher, lumivox-release)"
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$jobs" --target lumivox-launcher lumivox-release
say "build: windows (winsys-bridge, demo installers)"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs" --target winsys-bridge demo_installers

launcher="$root/build/linux/src/lumivox-launcher"
release_tool="$root/build/linux/tools/lumivox-release"
installers="$root/build/windows/demo"

mkdir -p "$demo/home" "$shots"
export WINEPREFIX="$demo/wine"
export WINEDEBUG=-all
# The demo needs neither Mono nor Gecko: never offer to install them.
export WINEDLLOVERRIDES="mscoree,mshtml="

server_pid=
launcher_pid=
cleanup() {
    if [[ -n "$launcher_pid" ]]; then kill "$launcher_pid" 2>/dev/null || true; fi
    if [[ -n "$server_pid" ]]; then kill "$server_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

say "wine prefix: $WINEPREFIX"
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    echo "creating it (the first time takes a while)"
    timeout 600 wineboot -i
fi
say "installing Lumivox Ovidra 1.0.0, so that an update is offered"
if ! wine "$installers/older/ovidra-1.0.0-setup.exe" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /SP-; then
    # As with a real installer: a copy of Ovidra still running from an earlier demo holds its
    # files. The demo goes on with whatever version is installed.
    echo "Ovidra 1.0.0 could not be installed (is Lumivox Ovidra still running?)" >&2
fi

server_log="$demo/server.log"
environment=(QUORVALE_LAUNCHER_HOME="$demo/home")
if [[ "$demo_mode" != 0 ]]; then
    say "catalog server"
    "$release_tool" serve --description "$installers/catalog.json" \
        --installers "$installers/installers" --port "${LUMIVOX_DEMO_PORT:-0}" >"$server_log" 2>&1 &
    server_pid=$!
    server_url=
    for _ in $(seq 100); do
        server_url=$(sed -n 's/^serving //p' "$server_log" | head -n 1)
        [[ -n "$server_url" ]] && break
        if ! kill -0 "$server_pid" 2>/dev/null; then break; fi
        sleep 0.1
    done
    if [[ -z "$server_url" ]]; then
        cat "$server_log" >&2
        echo "the catalog server did not start" >&2
        exit 1
    fi
    echo "serving the demo catalog at $server_url (log: $server_log)"
    environment+=(QUORVALE_LAUNCHER_SERVER="$server_url")
else
    say "the build-time default server (LUMIVOX_DEMO=0)"
fi

if [[ "${LUMIVOX_DEMO_WINDOWS:-0}" == 1 ]]; then
    # The Windows product itself: LumivoxLauncher.exe under Wine, the stand-in WebView2 runtime
    # beside it (tests/webview2_standin) and its page in Chromium (tests/web/windows/demo.mjs).
    if [[ ! -f build/windows/webview2-sdk/build/native/include/WebView2.h ]]; then
        echo "the windows build has no WebView2 SDK (scripts/fetch-webview2.sh)" >&2
        exit 1
    fi
    say "build: windows (LumivoxLauncher.exe, the stand-in runtime)"
    cmake --build --preset windows -j "$jobs" --target LumivoxLauncher webview2_standin
    if [[ ! -d tests/web/node_modules/playwright-core ]]; then
        (cd tests/web && npm ci --no-audit --no-fund)
    fi
    windows_app="$demo/windows"
    rm -rf "$windows_app"
    mkdir -p "$windows_app"
    cp build/windows/src/LumivoxLauncher.exe "$windows_app/"
    cp build/windows/tests/webview2_standin/standin/WebView2Loader.dll "$windows_app/"
    server=$([[ "$demo_mode" != 0 ]] && echo "$server_url" || true)
    if [[ -n "${DISPLAY:-}" ]]; then
        say "Windows launcher: close its window to end the demo"
        node tests/web/windows/demo.mjs "$windows_app" "$server" "$demo/windows-home"
        exit 0
    fi
    say "Windows launcher under xvfb-run (no \$DISPLAY)"
    screenshot="$shots/launcher-windows-demo.png"
    [[ "$demo_mode" == 0 ]] && screenshot="$shots/launcher-windows-offline.png"
    xvfb-run -a -s "-screen 0 1440x960x24" \
        sh -c 'node tests/web/windows/demo.mjs "$@"' demo "$windows_app" "$server" "$demo/windows-home" \
        "$screenshot"
    exit 0
fi

if [[ -n "${DISPLAY:-}" ]]; then
    say "launcher: close its window to end the demo"
    env "${environment[@]}" "$launcher"
    exit 0
fi

say "launcher under xvfb-run (no \$DISPLAY)"
screenshot="$shots/launcher-demo.png"
[[ "$demo_mode" == 0 ]] && screenshot="$shots/launcher-offline.png"
rm -f "$screenshot"
# Inside the virtual display: start the launcher, wait for the catalog to be fetched (or, with
# the default server, for the first attempt to have had its time), give the page a few seconds,
# then take the picture of the whole screen.
inside='
    "$@" &
    launcher=$!
    for _ in $(seq 600); do
        if ! kill -0 "$launcher" 2>/dev/null; then break; fi
        if [[ -z "$LOG" ]] || grep -q "^GET /v1/launcher 200" "$LOG"; then break; fi
        sleep 0.1
    done
    sleep "$WAIT"
    status=0
    if kill -0 "$launcher" 2>/dev/null; then
        import -window root "$SHOT" || status=$?
        kill "$launcher"
        wait "$launcher" || true
    else
        wait "$launcher" || true
        echo "the launcher ended before the screenshot" >&2
        status=1
    fi
    # Apps started from the launcher lose their display with this virtual one and end with it.
    exit "$status"
'
LOG=$([[ "$demo_mode" != 0 ]] && echo "$server_log" || true) WAIT="$wait_seconds" SHOT="$screenshot" \
    xvfb-run -a -s "-screen 0 1440x960x24" \
    bash -c "$inside" demo env "${environment[@]}" "$launcher"
echo "screenshot: $screenshot"
