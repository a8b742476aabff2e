#!/usr/bin/env bash
# carvell_connect under Wine and Xvfb: first start writes the defaults, a server and a user
# name are typed into the window, a screenshot is taken, and closing the window stores
# both in the registry. usage: connect_window.sh CARVELL_CONNECT_EXE [SCREENSHOT]
set -euo pipefail
exe=$1
shot=${2:-$(dirname "$exe")/carvell_connect.png}
key='HKCU\Software\Pellmont Games\Carvell Quillon Edition\Tamble'
export WINEDEBUG=-all
scratch=$(mktemp -d /tmp/carvell-connect.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
wine reg delete "$key" /f > /dev/null 2>&1 || true
# A wine server started without a display would leave the window without a driver.
wineserver -k 2>/dev/null || true

export exe shot
xvfb-run -a -s "-screen 0 1280x720x24" bash -c '
  wine "$exe" & pid=$!
  for _ in $(seq 1 100); do xdotool search --name "Direct Connect" > /dev/null 2>&1 && break; sleep 0.2; done
  sleep 1
  # The 640x420 window is centred; its client area starts at (323, 172) on this screen.
  xdotool mousemove 590 414 click 1 key End $(printf "BackSpace %.0s" $(seq 1 40))
  xdotool type --delay 20 "10.0.0.7:17017"
  xdotool mousemove 810 352 click 1 key End $(printf "BackSpace %.0s" $(seq 1 20))
  xdotool type --delay 20 "Tester"
  sleep 0.5
  import -window root "$shot"
  wine taskkill /IM "$(basename "$exe")" > /dev/null 2>&1
  wait $pid; echo "connect window: closed with $?"'

query() { wine reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/.*$1 *REG_[A-Z_]* *//p"; }
server=$(query LAUNCHER_SERVER)
user=$(query LAUNCHER_USERNAME)
type=$(query LAUNCHER_GAME_TYPE)
if [ "$server" != "10.0.0.7:17017" ] || [ "$user" != "Tester" ] || [ "$type" != "0x0" ]; then
  echo "connect window: registry holds server '$server', user '$user', type '$type'"
  exit 1
fi

# When the window cannot be made, "Failed to setup launcher." must stay on screen until
# the player dismisses it (closing it ends the program with exit code 1).
wineserver -k 2>/dev/null || true
box=$(CARVELL_CONNECT_FAIL_WINDOW=1 xvfb-run -a -s "-screen 0 1280x720x24" bash -c '
  wine "$exe" & pid=$!
  shown=0
  for _ in $(seq 1 100); do
    if xdotool search --name "^Error$" > /dev/null 2>&1; then shown=1; break; fi
    kill -0 $pid 2>/dev/null || break
    sleep 0.2
  done
  sleep 1.5
  still=0
  xdotool search --name "^Error$" > /dev/null 2>&1 && still=1
  wine taskkill /IM "$(basename "$exe")" > /dev/null 2>&1 || true
  wait $pid; code=$?
  echo "$shown $still $code"' | tail -n 1)
if [ "$box" != "1 1 1" ]; then
  echo "connect window: setup failure box shown, still shown, exit code: '$box' (want '1 1 1')"
  exit 1
fi
echo "connect window: passed (screenshot $shot)"
