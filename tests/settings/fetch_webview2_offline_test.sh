#!/usr/bin/env bash
# scripts/fetch-webview2.sh on a machine without the dotnet client: a package in the cache that
# is not the pinned archive (changed, or its folder without the archive) is removed and the fetch
# fails; with no package at all it says so and ends with 0, leaving the Windows build without
# the engine. Needs no registry and no real package: the archives here are made up.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
read -r _ archive <"$root/cmake/webview2/webview2-sdk.sha256"
version=${archive#microsoft.web.webview2.}
version=${version%.nupkg}
package="microsoft.web.webview2/$version"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
check() {
    if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1"; failures=$((failures + 1)); fi
}

# A PATH with only what the script needs beside dotnet.
mkdir "$scratch/bin"
for tool in dirname basename sha256sum cut rm mktemp cp tail sed; do
    ln -s "$(command -v "$tool")" "$scratch/bin/$tool"
done
fetch() {  # CACHE LOG
    LUMIVOX_NUGET_CACHE="$1" PATH="$scratch/bin" "$BASH" "$root/scripts/fetch-webview2.sh" \
        >"$2" 2>&1
}
check "the made-up PATH has no dotnet" '! PATH="$scratch/bin" command -v dotnet >/dev/null'

mkdir -p "$scratch/changed/$package"
printf 'not the pinned archive' >"$scratch/changed/$package/$archive"
printf 'sha512' >"$scratch/changed/$package/$archive.sha512"
fetch "$scratch/changed" "$scratch/changed.log"
status=$?
check "a changed package fails the fetch without dotnet" '[[ $status -eq 1 ]]'
check "and is removed" '[[ ! -e "$scratch/changed/$package" ]]'
check "with a message that says why" \
    'grep -q "does not have the recorded SHA-256" "$scratch/changed.log"'
fetch "$scratch/changed" "$scratch/changed-again.log"
status=$?
check "once removed, the next run goes on without the engine" '[[ $status -eq 0 ]]'

mkdir -p "$scratch/partial/$package/build"
fetch "$scratch/partial" "$scratch/partial.log"
status=$?
check "a package folder without its archive fails the fetch" '[[ $status -eq 1 ]]'
check "and is removed" '[[ ! -e "$scratch/partial/$package" ]]'

mkdir "$scratch/empty"
fetch "$scratch/empty" "$scratch/empty.log"
status=$?
check "no package and no dotnet: the fetch ends with 0" '[[ $status -eq 0 ]]'
check "and says the build goes without WebView2" 'grep -q "no dotnet client" "$scratch/empty.log"'

((failures == 0))
