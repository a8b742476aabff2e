#!/usr/bin/env bash
# The Windows installer under Wine and Xvfb, as a player uses it: a silent per-user
# install (/S) into %LOCALAPPDATA%\Programs\Carvell Online with a Start-menu shortcut and
# an Apps & features entry; a start through the shortcut, which runs the launcher in
# %APPDATA%\Carvell Online (the list is written there); a silent uninstall that removes
# the programs, the shortcut and the entry and keeps the player's folder.
# usage: installer_test.sh SETUP.EXE [SCREENSHOT.png]   (WINEPREFIX as scripts/windows sets it)
set -euo pipefail
setup=$(readlink -f "$1")
shot=${2:-}
export WINEDEBUG=-all
fail() { echo "installer test: $*"; exit 1; }
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\CarvellOnline'
winpath() { winepath -u "$(wine cmd /c echo "$1" 2>/dev/null | tr -d '\r')" 2>/dev/null; }

wineserver -k 2>/dev/null || true
programs=$(winpath '%LOCALAPPDATA%')/Programs/Carvell\ Online
data=$(winpath '%APPDATA%')/Carvell\ Online
menu=$(winpath '%APPDATA%')/Microsoft/Windows/Start\ Menu/Programs
# A clean slate: an earlier run's install, and an earlier player's list.
rm -rf "$programs" "$data" "$menu/Carvell Online.lnk" "$menu/Carvell Online Direct Connect.lnk"
wine reg delete "$key" /f > /dev/null 2>&1 || true

echo "--- silent install"
wine "$setup" /S
wineserver -w
for f in carvell_launcher.exe carvell_connect.exe uninstall.exe README.txt licenses/NOTICE.txt licenses/GPL-3.0.txt; do
  [ -f "$programs/$f" ] || fail "$f was not installed into $programs"
done
[ -f "$menu/Carvell Online.lnk" ] || fail "no Start-menu shortcut"
[ -d "$data" ] || fail "the player's folder $data was not made"
entry=$(wine reg query "$key" 2>/dev/null | tr -d '\r')
echo "$entry" | grep -q 'DisplayName.*Carvell Online' || fail "no Apps & features entry: $entry"
echo "$entry" | grep -q 'UninstallString.*uninstall.exe' || fail "the entry names no uninstaller: $entry"
strings -el "$menu/Carvell Online.lnk" | grep -qi 'Carvell Online$\|AppData.*Carvell Online' \
  || strings "$menu/Carvell Online.lnk" | grep -qi 'Roaming.Carvell Online' || fail "the shortcut does not start in the player's folder"

echo "--- start through the shortcut"
# The checks above left a wine server running without the display; the launcher must
# meet a fresh one started inside Xvfb, or its window has nowhere to go.
wineserver -w
export shot menu data
xvfb-run -a -s "-screen 0 1280x720x24" bash -c '
  wine start /unix "$menu/Carvell Online.lnk" > /dev/null 2>&1
  for _ in $(seq 1 300); do
    xdotool search --name "^Carvell Online Launcher$" > /dev/null 2>&1 && break
    sleep 0.1
  done
  sleep 3
  [ -n "$shot" ] && import -window root "$shot"
  wine taskkill /IM carvell_launcher.exe > /dev/null 2>&1
  for _ in $(seq 1 100); do [ -f "$data/launcher.config.json" ] && break; sleep 0.1; done
  sleep 0.5
  wineserver -k 2>/dev/null || true'
[ -f "$data/launcher.config.json" ] || fail "the launcher started from the shortcut did not keep its list in $data"
echo '{"kept": true}' > "$data/player-note.json"

echo "--- silent uninstall"
wine "$programs/uninstall.exe" /S
wineserver -w
for _ in $(seq 1 50); do [ -e "$programs/carvell_launcher.exe" ] || break; sleep 0.2; done
[ ! -e "$programs/carvell_launcher.exe" ] || fail "the uninstaller left the launcher"
[ ! -e "$programs" ] || fail "the uninstaller left $programs: $(ls -A "$programs")"
[ ! -e "$menu/Carvell Online.lnk" ] || fail "the uninstaller left the shortcut"
wine reg query "$key" > /dev/null 2>&1 && fail "the uninstaller left the Apps & features entry"
[ -f "$data/launcher.config.json" ] && [ -f "$data/player-note.json" ] || fail "the uninstaller removed the player's data"
rm -rf "$data"
echo "installer test: passed"
