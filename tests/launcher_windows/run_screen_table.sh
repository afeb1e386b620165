#!/bin/sh
# Runs the screen test program once per screen of the table, each under an Xvfb of that size
# and with Wine's DPI set to that scale, in the launcher tests' Wine prefix.
#
#   run_screen_table.sh WINE_TEST FOLDER PROGRAM.exe
# WINE_TEST is scripts/wine_test.py, FOLDER the launcher tests' Wine folder.
set -eu
wine_test=$1
folder=$2
program=$3

# Screens users have: a laptop at 100 %, full HD at 150 %, small and large screens at 100 %.
screens="1366x768@96 1920x1080@144 1280x720@96 2560x1440@96 800x600@96"

scratch=$(mktemp -d)

# Wine's DPI, as a registry file to import: the desktop's setting and the fonts' one, both read
# when a program starts. Wine reads the file through its drive Z:, the host's root. The import's
# session ends before the program's starts, which writes the setting to the prefix's files.
set_dpi() {
    hex=$(printf '%08x' "$2")
    printf 'REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Control Panel\\Desktop]\r\n"LogPixels"=dword:%s\r\n\r\n[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\Fonts]\r\n"LogPixels"=dword:%s\r\n' \
        "$hex" "$hex" >"$scratch/dpi-$2.reg"
    python3 "$wine_test" run --display "$1" --own-session --no-summary "$folder" \
        reg import "Z:$scratch/dpi-$2.reg" >/dev/null
}

# Back to 96 DPI however the run ends, for the other programs that share the prefix.
finish() {
    set_dpi 1920x1080 96 || true
    rm -rf "$scratch"
}
trap finish EXIT
trap 'exit 1' INT TERM

status=0
for screen in $screens; do
    size=${screen%@*}
    dpi=${screen#*@}
    echo "=== screen $size at $dpi DPI"
    if set_dpi "$size" "$dpi"; then
        LUMIVOX_SCREEN_CASE=$screen python3 "$wine_test" run --display "$size" --own-session \
            "$folder" "$program" || status=1
    else
        echo "cannot set $dpi DPI"
        status=1
    fi
done
exit $status
