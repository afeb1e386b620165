#!/usr/bin/env bash
# What configuring the Windows build does with the WebView2 SDK (cmake/WebView2Sdk.cmake), in
# scratch build folders:
#   required  the release preset stops without the SDK, naming what is missing
#   stale     a build without the SDK keeps no loader DLL and no unpacked SDK of an earlier one
#   unpack    the unpacked files are checked at each configure: changed, missing, stray files and
#             a half-finished unpacking are replaced by the archive's; untouched ones are left
#             as they are (skipped, 77, without the fetched package)
set -uo pipefail
mode=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
cache=${LUMIVOX_NUGET_CACHE:-$HOME/.cache/lumivox/nuget}
read -r _ archive <"$root/cmake/webview2/webview2-sdk.sha256"
version=${archive#microsoft.web.webview2.}
version=${version%.nupkg}
package_archive="$cache/microsoft.web.webview2/$version/$archive"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/no-packages"
failures=0
check() {
    if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1"; failures=$((failures + 1)); fi
}
configure() {  # PRESET BUILD_FOLDER CACHE
    (cd "$root" && cmake --preset "$1" -B "$2" -DLUMIVOX_NUGET_CACHE="$3") >"$2.log" 2>&1
}

case $mode in
required)
    configure windows-release "$scratch/release" "$scratch/no-packages"
    status=$?
    check "the release configure fails without the SDK" '[[ $status -ne 0 ]]'
    check "and says why" 'grep -q "this build must have" "$scratch/release.log"'
    ;;
stale)
    # What a build with the SDK leaves behind.
    build="$scratch/windows"
    mkdir -p "$build/src" "$build/tests/launcher_windows" "$build/webview2-sdk/build/native/x64"
    for dll in src/WebView2Loader.dll tests/launcher_windows/WebView2Loader.dll \
        webview2-sdk/build/native/x64/WebView2Loader.dll; do
        printf 'MZ' >"$build/$dll"
    done
    configure windows "$build" "$scratch/no-packages"
    status=$?
    check "the test build configures without the SDK" '[[ $status -eq 0 ]]'
    check "and warns that the launcher goes without its engine" \
        'grep -q "built without its browser engine" "$build.log"'
    check "no loader beside the launcher" '[[ ! -e "$build/src/WebView2Loader.dll" ]]'
    check "no loader beside the launcher tests" \
        '[[ ! -e "$build/tests/launcher_windows/WebView2Loader.dll" ]]'
    check "no unpacked SDK" '[[ ! -e "$build/webview2-sdk" ]]'
    ;;
unpack)
    if [[ ! -f "$package_archive" ]]; then
        echo "no fetched WebView2 package in $cache: skipped"
        exit 77
    fi
    mkdir "$scratch/reference"
    (cd "$scratch/reference" && cmake -E tar xf "$package_archive" -- build/native/include \
        build/native/x64/WebView2Loader.dll LICENSE.txt NOTICE.txt)
    build="$scratch/windows"
    sdk="$build/webview2-sdk"
    same_as_archive() { diff -r "$scratch/reference" "$sdk" >/dev/null; }

    configure windows "$build" "$cache"
    check "the first configure unpacks the archive's files" same_as_archive
    header="$sdk/build/native/include/WebView2.h"
    touch -d '2020-01-01' "$header"
    configure windows "$build" "$cache"
    check "an untouched header is left as it is" \
        '[[ $(stat -c %Y "$header") -eq $(date -d 2020-01-01 +%s) ]]'

    printf '\n#define CHANGED 1\n' >>"$header"
    configure windows "$build" "$cache"
    check "a changed header is replaced" same_as_archive

    rm "$sdk/build/native/x64/WebView2Loader.dll"
    configure windows "$build" "$cache"
    check "a missing loader is unpacked again" same_as_archive

    printf 'x' >"$sdk/build/native/include/Planted.h"
    configure windows "$build" "$cache"
    check "a stray file goes" same_as_archive

    # An unpacking that broke off, and an unpacked folder without the loader beside it.
    mkdir -p "$sdk.unpacking/build/native/include"
    printf 'half' >"$sdk.unpacking/build/native/include/WebView2.h"
    rm -r "$sdk/build/native/x64"
    configure windows "$build" "$cache"
    check "after an unpacking that broke off, the whole SDK is in place" same_as_archive
    check "and nothing of the broken unpacking is left" '[[ ! -e "$sdk.unpacking" ]]'
    ;;
*)
    echo "usage: $0 required|stale|unpack" >&2
    exit 2
    ;;
esac
((failures == 0))
