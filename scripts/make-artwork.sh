#!/usr/bin/env bash
# Rebuilds the page's artwork from the SVG sources in art/.
#
#   scripts/make-artwork.sh                 writes web/logo.png (256 x 256) and web/app-icons.json
#   scripts/make-artwork.sh --icon-sizes D  also writes D/logo-<N>.png for the executable's icon
#                                           (N = 256 128 64 48 32 24 16), same picture as the logo
#
# Needs rsvg-convert (Debian package librsvg2-bin) and base64 (coreutils). The output is
# deterministic, so rebuilding unchanged sources leaves the files byte for byte the same.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
art="$root/art"
web="$root/web"
icon_dir=""

while [[ $# -gt 0 ]]; do
    case "$1" in
        --icon-sizes)
            icon_dir="${2:?--icon-sizes needs a folder}"
            shift 2
            ;;
        *)
            echo "usage: $0 [--icon-sizes FOLDER]" >&2
            exit 2
            ;;
    esac
done

command -v rsvg-convert >/dev/null || {
    echo "rsvg-convert is missing: apt-get install librsvg2-bin" >&2
    exit 1
}

# render SOURCE SIZE OUTPUT: a square RGBA PNG of the given edge length.
render() {
    rsvg-convert --format=png --width="$2" --height="$2" "$1" --output="$3"
}

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

render "$art/logo.svg" 256 "$tmp/logo.png"
mv "$tmp/logo.png" "$web/logo.png"

# The page looks icons up by catalog id; the order of the keys is kept stable for review diffs.
{
    printf '{'
    separator=''
    for id in ovidra pellin mirelo corvantis; do
        render "$art/$id.svg" 192 "$tmp/$id.png"
        printf '%s\n  "%s": "data:image/png;base64,%s"' "$separator" "$id" "$(base64 -w0 "$tmp/$id.png")"
        separator=','
    done
    printf '\n}\n'
} >"$tmp/app-icons.json"
mv "$tmp/app-icons.json" "$web/app-icons.json"

if [[ -n "$icon_dir" ]]; then
    mkdir -p "$icon_dir"
    for size in 256 128 64 48 32 24 16; do
        render "$art/logo.svg" "$size" "$icon_dir/logo-$size.png"
    done
fi

echo "artwork written to $web${icon_dir:+ and $icon_dir}"
