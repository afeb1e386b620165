#!/bin/sh
# Gets Wine ready for the Windows tests: creates the prefix when there is none and starts a
# session that outlives each test program by a minute, so the programs start quickly.
export WINEDEBUG=-all
# The tests need neither Mono nor Gecko: never offer to install them.
export WINEDLLOVERRIDES="mscoree,mshtml="
prefix=${WINEPREFIX:-$HOME/.wine}
# Fails harmlessly when a session is already up.
wineserver -p60 2>/dev/null || true
if [ -f "$prefix/system.reg" ]; then
    # Starts the session's services; quick, and leaves a session other programs run in alone.
    exec timeout 600 wineboot
fi
exec timeout 600 wineboot -i
