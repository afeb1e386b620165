#!/usr/bin/env bash
# The WebView2 package in the cache is kept only with its recorded SHA-256: a changed archive is
# refused and removed (exit 1), the verified one is accepted without asking the registry.
# Works on copies of the package that scripts/fetch-webview2.sh fetched; skipped (77) without it.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cache=${LUMIVOX_NUGET_CACHE:-$HOME/.cache/lumivox/nuget}
read -r _ archive <"$root/cmake/webview2/webview2-sdk.sha256"
version=${archive#microsoft.web.webview2.}
version=${version%.nupkg}
package="microsoft.web.webview2/$version"
if [[ ! -f "$cache/$package/$archive" ]]; then
    echo "no fetched WebView2 package in $cache: skipped"
    exit 77
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
check() {
    if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1"; failures=$((failures + 1)); fi
}

mkdir -p "$scratch/intact/microsoft.web.webview2" "$scratch/changed/microsoft.web.webview2"
cp -r "$cache/$package" "$scratch/intact/microsoft.web.webview2/"
cp -r "$cache/$package" "$scratch/changed/microsoft.web.webview2/"
# One byte more: still a readable zip, no longer the archive that was pinned.
printf 'x' >>"$scratch/changed/$package/$archive"

LUMIVOX_NUGET_CACHE="$scratch/intact" bash "$root/scripts/fetch-webview2.sh" >"$scratch/intact.log" 2>&1
check "the verified package is kept" '[[ $? -eq 0 && -f "$scratch/intact/$package/$archive" ]]'

LUMIVOX_NUGET_CACHE="$scratch/changed" bash "$root/scripts/fetch-webview2.sh" >"$scratch/changed.log" 2>&1
status=$?
check "a changed package fails the fetch" '[[ $status -eq 1 ]]'
check "and is removed" '[[ ! -e "$scratch/changed/$package" ]]'
check "with a message that says why" 'grep -q "does not have the recorded SHA-256" "$scratch/changed.log"'

((failures == 0))
