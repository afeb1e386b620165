#!/bin/sh
# Runs one Windows test program in the launcher tests' own Wine prefix, under an Xvfb of its
# own, and waits for that Wine session to end before the display goes: the next program then
# starts a session of its own under its own display, never one whose display is gone.
#
#   run_in_own_wine.sh PREFIX PROGRAM.exe   runs the program
#   run_in_own_wine.sh PREFIX --prepare     makes the prefix when there is none
set -eu
prefix=$1
shift
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

if [ "$1" = "--prepare" ]; then
    [ -f "$prefix/system.reg" ] && exit 0
    exec xvfb-run -a -s "-screen 0 1920x1080x24" sh -c 'wineboot -i && wineserver -w'
fi
exec xvfb-run -a -s "-screen 0 1920x1080x24" \
    sh -c 'wine "$0"; status=$?; wineserver -w; exit $status' "$1"
