#!/bin/sh
# Runs the screen test program once per screen of the table, each under an Xvfb of that size
# and with Wine's DPI set to that scale, in the launcher tests' Wine prefix.
#
#   run_screen_table.sh PREFIX PROGRAM.exe
set -eu
prefix=$1
program=$2
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# Screens users have: a laptop at 100 %, full HD at 150 %, small and large screens at 100 %.
screens="1366x768@96 1920x1080@144 1280x720@96 2560x1440@96 800x600@96"

scratch=$(mktemp -d)

# Wine's DPI, as a registry file to import: the desktop's setting and the fonts' one, both read
# when a program starts. Wine reads the file through its drive Z:, the host's root.
dpi_file() {
    hex=$(printf '%08x' "$1")
    printf 'REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Control Panel\\Desktop]\r\n"LogPixels"=dword:%s\r\n\r\n[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\Fonts]\r\n"LogPixels"=dword:%s\r\n' \
        "$hex" "$hex" >"$scratch/dpi-$1.reg"
    echo "Z:$scratch/dpi-$1.reg"
}

# Back to 96 DPI however the run ends, for the other programs that share the prefix.
finish() {
    xvfb-run -a -s "-screen 0 1920x1080x24" sh -c 'wine reg import "$0" >/dev/null; wineserver -w' \
        "$(dpi_file 96)"
    rm -rf "$scratch"
}
trap finish EXIT
trap 'exit 1' INT TERM

status=0
for screen in $screens; do
    size=${screen%@*}
    dpi=${screen#*@}
    echo "=== screen $size at $dpi DPI"
    LUMIVOX_SCREEN_CASE=$screen xvfb-run -a -s "-screen 0 ${size}x24" sh -c \
        'wine reg import "$1" >/dev/null && wine "$0"; status=$?; wineserver -w; exit $status' \
        "$program" "$(dpi_file "$dpi")" || status=1
done
exit $status
