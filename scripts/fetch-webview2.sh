#!/usr/bin/env bash
# Fetches the WebView2 SDK for the Windows build: the NuGet package pinned in
# cmake/webview2/webview2-sdk.csproj, restored with the dotnet client into a cache folder outside
# the build tree, and kept only when its archive has the SHA-256 recorded beside the project.
#
#   bash scripts/fetch-webview2.sh        quick when the package is there already
#
# The cache is $LUMIVOX_NUGET_CACHE, default ~/.cache/lumivox/nuget (the Windows preset looks
# there too). Without dotnet, or without the registry, it says so and ends with 0: the Windows
# build then goes without the browser engine (and the release build refuses to configure). A
# package whose hash differs, or a package folder without its archive, is removed and the script
# fails, with or without dotnet.
set -euo pipefail
cd "$(dirname "$0")/.."

cache=${LUMIVOX_NUGET_CACHE:-$HOME/.cache/lumivox/nuget}
project=cmake/webview2/webview2-sdk.csproj
read -r expected archive <cmake/webview2/webview2-sdk.sha256
version=${archive#microsoft.web.webview2.}
version=${version%.nupkg}
package_dir="$cache/microsoft.web.webview2/$version"

verified() {
    [[ -f "$package_dir/$archive" ]] &&
        [[ "$(sha256sum "$package_dir/$archive" | cut -d' ' -f1)" == "$expected" ]]
}

if verified; then
    exit 0
fi
# A package that is there but not the pinned one is never kept, whether or not it could be
# fetched again here: the next run restores it afresh.
if [[ -e "$package_dir" ]]; then
    echo "fetch-webview2: $archive in $package_dir does not have the recorded SHA-256 (or is" \
        "missing); refused and removed" >&2
    rm -rf "$package_dir"
    exit 1
fi
if ! command -v dotnet >/dev/null; then
    echo "fetch-webview2: no dotnet client; the Windows build goes without WebView2"
    exit 0
fi

# Restoring writes its own files next to the project; a scratch copy keeps them out of the tree.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$project" "$scratch/"
framework="net$(dotnet --version | cut -d. -f1).0"
export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
if ! dotnet restore "$scratch/$(basename "$project")" --packages "$cache" \
    -p:TargetFramework="$framework" >"$scratch/restore.log" 2>&1; then
    echo "fetch-webview2: the WebView2 SDK could not be restored; the Windows build goes without it"
    tail -n 5 "$scratch/restore.log" | sed 's/^/  /'
    exit 0
fi
if ! verified; then
    echo "fetch-webview2: $archive does not have the recorded SHA-256; refused and removed" >&2
    rm -rf "$package_dir"
    exit 1
fi
echo "fetch-webview2: WebView2 SDK $version in $package_dir"
