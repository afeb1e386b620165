#!/usr/bin/env bash
# Lays out the release folder of the Windows launcher: LumivoxLauncher.exe (optimised, without
# debug information), the WebView2Loader.dll it loads from its own folder, and the licence
# notices of everything linked into it.
#
#   bash scripts/release.sh [FOLDER] [-DLUMIVOX_...=VALUE ...]
#
# FOLDER defaults to build/release and is made anew. The -D options are the maker's build-time
# settings (README, "Build-time settings"); without them the build trusts no feed.
set -euo pipefail
cd "$(dirname "$0")/.."

out=build/release
if (($# > 0)) && [[ "$1" != -D* ]]; then
    out=$1
    shift
fi

bash scripts/setup.sh
cmake --preset windows-release "$@" >/dev/null
cmake --build --preset windows-release -j "$(nproc 2>/dev/null || echo 2)" --target LumivoxLauncher

built=build/windows-release/src
# The release preset already refuses to configure without the SDK; this is the last look before
# the folder is laid out.
if [[ ! -f "$built/WebView2Loader.dll" ]]; then
    echo "release: no WebView2 SDK, so no WebView2Loader.dll; a launcher without it never shows" \
        "its window (scripts/fetch-webview2.sh)" >&2
    exit 1
fi

rm -rf "$out"
mkdir -p "$out/licenses"
x86_64-w64-mingw32-strip -o "$out/LumivoxLauncher.exe" "$built/LumivoxLauncher.exe"
cp "$built/WebView2Loader.dll" "$out/"

# Everything in the executable beside the project's own code, and the loader's own terms.
notice() { cp "$2" "$out/licenses/$1.txt"; }
notice webview2-sdk-license build/windows-release/webview2-sdk/LICENSE.txt
notice webview2-sdk-notice build/windows-release/webview2-sdk/NOTICE.txt
notice libgcrypt /usr/share/doc/libgcrypt-mingw-w64-dev/copyright
notice libgpg-error /usr/share/doc/libgpg-error-mingw-w64-dev/copyright
notice nlohmann-json /usr/share/doc/nlohmann-json3-dev/copyright
notice boost /usr/share/doc/libboost-url1.81-dev/copyright
notice mingw-w64-runtime /usr/share/doc/mingw-w64-x86-64-dev/copyright
notice gcc-runtime /usr/share/doc/g++-mingw-w64-x86-64-posix/copyright

echo "release: $out"
(cd "$out" && find . -type f | sort | xargs sha256sum)
