#!/usr/bin/env bash
# The Windows installer under Wine and Xvfb, as a player uses it: a silent per-user
# install (/S) into %LOCALAPPDATA%\Programs\Carvell Online with a Start-menu shortcut and
# an Apps & features entry; a start through the shortcut, which runs the launcher in
# %APPDATA%\Carvell Online (the list is written there); a silent uninstall that removes
# the programs, the shortcut and the entry and keeps the player's folder. Join links: the
# install registers carvell:// for the user, a link started through the shell
# (wine start) from another folder reaches the launcher open on the player's list and
# its dialog adds the server, and the uninstall takes the scheme away.
# usage: installer_test.sh SETUP.EXE [SCREENSHOT.png]   (WINEPREFIX as scripts/windows sets it)
set -euo pipefail
setup=$(readlink -f "$1")
shot=${2:-}
export WINEDEBUG=-all
fail() { echo "installer test: $*"; exit 1; }
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\CarvellOnline'
scheme_key='HKCU\Software\Classes\carvell'
here="$(cd "$(dirname "$0")" && pwd)"
winpath() { winepath -u "$(wine cmd /c echo "$1" 2>/dev/null | tr -d '\r')" 2>/dev/null; }

wineserver -k 2>/dev/null || true
programs=$(winpath '%LOCALAPPDATA%')/Programs/Carvell\ Online
data=$(winpath '%APPDATA%')/Carvell\ Online
menu=$(winpath '%APPDATA%')/Microsoft/Windows/Start\ Menu/Programs
# A clean slate: an earlier run's install, and an earlier player's list.
rm -rf "$programs" "$data" "$menu/Carvell Online.lnk" "$menu/Carvell Online Direct Connect.lnk"
wine reg delete "$key" /f > /dev/null 2>&1 || true
wine reg delete "$scheme_key" /f > /dev/null 2>&1 || true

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

scheme=$(wine reg query "$scheme_key" 2>/dev/null | tr -d '\r')
echo "$scheme" | grep -q 'URL Protocol' || fail "carvell:// is not registered as a URL protocol: $scheme"
command=$(wine reg query "$scheme_key\shell\open\command" /ve 2>/dev/null | tr -d '\r')
echo "$command" | grep -qF 'Carvell Online\carvell_launcher.exe" "%1"' || fail "carvell:// does not start the launcher: $command"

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

echo "--- a join link started through the shell reaches the launcher open on the player's list"
scratch=$(mktemp -d /tmp/carvell-installer-link.XXXXXX)
x86_64-w64-mingw32-gcc -O2 -o "$scratch/process_ids.exe" "$here/process_ids.c"
# Windows shows the user's classes (HKCU\Software\Classes) in HKEY_CLASSES_ROOT, where the
# shell looks; Wine does not merge them. The test puts the installer's key there as
# Windows would show it, and takes it away again.
wine reg export "$scheme_key" "$scratch/scheme.reg" /y > /dev/null 2>&1 || fail "cannot export $scheme_key"
iconv -f UTF-16 -t UTF-8 "$scratch/scheme.reg" | sed 's/HKEY_CURRENT_USER\\Software\\Classes\\carvell/HKEY_CLASSES_ROOT\\carvell/' \
  > "$scratch/root.reg"
wine reg import "$scratch/root.reg" > /dev/null 2>&1 || fail "cannot show the key in HKEY_CLASSES_ROOT"
rm -f "$scratch/scheme.reg" "$scratch/root.reg"
wineserver -w
export scratch programs
xvfb-run -a -s "-screen 0 1280x720x24" bash -c '
  problem() { echo "$1" >> "$scratch/problem"; }
  wait_for() { for _ in $(seq 1 "${3:-600}"); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done; return 1; }
  (cd "$data" && wine "$programs/carvell_launcher.exe" > "$scratch/first.log" 2>&1) & first=$!
  wait_for "$scratch/first.log" "Entering main render loop..." || problem "the installed launcher never started"
  first_id=$(wine "$scratch/process_ids.exe" carvell_launcher.exe 2>/dev/null | tr -d "\r")
  # As a browser hands a clicked link to the shell: from some other folder.
  (cd "$scratch" && wine start "carvell://join/127.0.0.1:17020?name=From%20a%20chat" > /dev/null 2>&1)
  wait_for "$scratch/first.log" "Join link for 127.0.0.1:17020 shown (not listed)" ||
    problem "the link started through the shell did not reach the open launcher"
  sleep 1
  [ -n "$shot" ] && import -window root "${shot%.png}-join-link.png"
  # Under Wine the window that came forward may not hold the keyboard yet when the key
  # goes: give the focus and the key again, a few times, until the dialog answers.
  added=no
  for _ in 1 2 3 4 5; do
    xdotool search --sync --name "^Carvell Online Launcher$" windowfocus --sync key Return > /dev/null 2>&1 || xdotool key Return
    wait_for "$scratch/first.log" "Added 127.0.0.1:17020 from a join link" 50 && { added=yes; break; }
  done
  if [ "$added" = no ]; then
    [ -n "$shot" ] && import -window root "${shot%.png}-join-link-unanswered.png"
    problem "Enter did not add the server (keyboard focus: $(xdotool getwindowfocus getwindowname 2>&1))"
  fi
  wine taskkill /PID "$first_id" > /dev/null 2>&1 || true
  for _ in $(seq 1 300); do kill -0 $first 2>/dev/null || break; sleep 0.1; done
  kill -0 $first 2>/dev/null && { kill -KILL $first; problem "the launcher did not close"; }
  wineserver -k 2>/dev/null || true'
wine reg delete 'HKCR\carvell' /f > /dev/null 2>&1 || true
[ -f "$scratch/problem" ] && { cat "$scratch/first.log"; fail "$(cat "$scratch/problem")"; }
python3 -c 'import json,sys; s=json.load(open(sys.argv[1], encoding="utf-8"))["servers"]; assert any(x["ip"] == "127.0.0.1" and x["port"] == "17020" and x["name"] == "From a chat" for x in s), s' \
  "$data/launcher.config.json" || fail "the server of the link is not in the player's list"
[ -z "$(ls -A "$scratch" | grep -v '^first.log$\|^process_ids.exe$')" ] || fail "the link's launcher wrote into the folder it was started from: $(ls -A "$scratch")"
rm -rf "$scratch"
echo '{"kept": true}' > "$data/player-note.json"

echo "--- silent uninstall"
wine "$programs/uninstall.exe" /S
wineserver -w
for _ in $(seq 1 50); do [ -e "$programs/carvell_launcher.exe" ] || break; sleep 0.2; done
[ ! -e "$programs/carvell_launcher.exe" ] || fail "the uninstaller left the launcher"
[ ! -e "$programs" ] || fail "the uninstaller left $programs: $(ls -A "$programs")"
[ ! -e "$menu/Carvell Online.lnk" ] || fail "the uninstaller left the shortcut"
wine reg query "$key" > /dev/null 2>&1 && fail "the uninstaller left the Apps & features entry"
wine reg query "$scheme_key" > /dev/null 2>&1 && fail "the uninstaller left carvell:// registered"
[ -f "$data/launcher.config.json" ] && [ -f "$data/player-note.json" ] || fail "the uninstaller removed the player's data"
rm -rf "$data"
echo "installer test: passed"
