#!/usr/bin/env bash
# Installs the Debian packages that building and testing the launcher need, and nothing when
# they are all there already. Run as root (or with sudo available).
set -euo pipefail

packages=(
    # toolchain
    g++ cmake make pkg-config python3 git ccache
    # libraries of the core and the Linux build
    libgcrypt20-dev libcurl4-openssl-dev nlohmann-json3-dev libboost-url1.81-dev
    # the Linux launcher's window
    libwebkit2gtk-4.1-dev
    # tests
    googletest libgtest-dev libcpp-httplib-dev libssl-dev openssl curl
    # the page: browser tests, Japanese fonts, artwork
    nodejs npm chromium fonts-noto-cjk librsvg2-bin
    # the Windows build (mingw-w64, posix threads, static libgcrypt) and its tests under Wine
    g++-mingw-w64-x86-64-posix libgcrypt-mingw-w64-dev wine wine64 xvfb xauth
    # the demo (scripts/run.sh): a screenshot of the virtual display when there is no other
    imagemagick
    # the start-up benchmark: a desktop's session bus around the virtual display
    dbus-daemon dbus-bin
)

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
    if [[ "$status" != "installed" ]]; then
        # A tool that is already on the PATH from elsewhere (node and npm, say) is enough.
        case "$package" in
            nodejs) command -v node >/dev/null && continue ;;
            npm) command -v npm >/dev/null && continue ;;
        esac
        missing+=("$package")
    fi
done

if ((${#missing[@]} == 0)); then
    exec bash "$(dirname "$0")/fetch-webview2.sh"
fi

echo "Installing: ${missing[*]}"
as_root=()
if [[ $(id -u) -ne 0 ]]; then
    as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

exec bash "$(dirname "$0")/fetch-webview2.sh"
