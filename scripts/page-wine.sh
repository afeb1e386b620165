# Sourced by scripts/test-windows-page.sh and scripts/bench-windows.sh, with $root set: the Wine
# prefix the Windows product's page runs in, as the Windows suite runs (scripts/wine_test.py): a
# Japanese user's machine, whose TEMP and LOCALAPPDATA have Japanese characters. Made when there
# is none; its session ends with the script that sourced this.
export WINEPREFIX="$root/build/windows/tests/page-wine-prefix"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8 USER="ユーザー" LOGNAME="ユーザー"
with_display=(python3 "$root/scripts/virtual_display.py" --size 1920x1080)
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    mkdir -p "$WINEPREFIX"
    timeout 600 "${with_display[@]}" sh -c 'wineboot -i && wineserver -w'
fi
trap 'wineserver -k 2>/dev/null || true' EXIT
