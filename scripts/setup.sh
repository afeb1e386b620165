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
    # the fuzz targets (scripts/fuzz.sh): clang with libFuzzer and the sanitizers' runtimes
    clang-16 libclang-rt-16-dev
    # the page: browser tests, Japanese fonts, artwork
    nodejs npm chromium fonts-noto-cjk librsvg2-bin
    # the Windows build (mingw-w64, posix threads, static libgcrypt) and its tests under Wine
    g++-mingw-w64-x86-64-posix libgcrypt-mingw-w64-dev wine wine64 xvfb xauth
    # Authenticode signatures made at test time for the publisher check's test
    osslsigncode
    # the demo (scripts/run.sh): a screenshot of the virtual display when there is no other
    imagemagick
    # the start-up benchmark: a desktop's session bus around the virtual display
    dbus-daemon dbus-bin
    # Wine under a Japanese locale, for the Windows tests' Japanese ANSI code page
    locales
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

as_root=()
if [[ $(id -u) -ne 0 ]]; then
    as_root=(sudo)
fi

if ((${#missing[@]} > 0)); then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    "${as_root[@]}" apt-get update -qq
    "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The one locale the tests need, compiled on its own (locale-gen would compile every locale
# enabled in /etc/locale.gen); listed there too, so that a later locale-gen keeps it.
if ! locale -a 2>/dev/null | grep -qix 'ja_JP\.utf-\?8'; then
    echo "Generating the ja_JP.UTF-8 locale"
    if ! grep -qx 'ja_JP.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
        echo 'ja_JP.UTF-8 UTF-8' | "${as_root[@]}" tee -a /etc/locale.gen >/dev/null
    fi
    "${as_root[@]}" localedef -i ja_JP -c -f UTF-8 ja_JP.UTF-8
fi

# The WebView2 SDK for the Windows build, from NuGet when this machine reaches it.
exec bash "$(dirname "$0")/fetch-webview2.sh"
