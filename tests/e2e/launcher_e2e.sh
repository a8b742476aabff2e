#!/usr/bin/env bash
# End to end: the real launcher in a scratch folder with two reference servers (one
# over TLS) and a login; waits for both listings, checks screenshots of the main view
# and the server list, ends the run like a console Ctrl+C and checks the written file.
# usage: launcher_e2e.sh LAUNCHER KIV_SERVER [wine]
set -euo pipefail
launcher=$1 server=$2 runner=${3:-native}
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=../../scripts/lib/demo_servers.sh
source "$here/../../scripts/lib/demo_servers.sh"
scratch=$(mktemp -d /tmp/carvell-e2e.XXXXXX)
trap 'demo_stop' EXIT
demo_start "$scratch" "$server" "e2e pass word"
export XDG_DATA_HOME="$scratch/data"
cd "$scratch"

export launcher runner

xvfb-run -a -s "-screen 0 1280x720x24" bash -c '
  if [ "$runner" = wine ]; then
    WINEDEBUG=-all wine "$launcher" > launcher.log 2>&1 & pid=$!
  else
    "$launcher" > launcher.log 2>&1 & pid=$!
  fi
  for _ in $(seq 1 300); do
    [ "$(grep -c "got listing" launcher.log 2>/dev/null)" -ge 2 ] && break
    sleep 0.1
  done
  sleep 0.5
  import -window root main.png
  xdotool mousemove 743 695 click 1
  sleep 0.5
  import -window root list.png
  if [ "$runner" = wine ]; then WINEDEBUG=-all wine taskkill /IM "$(basename "$launcher")" > /dev/null 2>&1; else kill -INT $pid; fi
  wait $pid; echo "$?" > exit_code'

fail() { echo "e2e ($runner): $*"; echo "--- launcher.log"; cat launcher.log; exit 1; }
grep -q "got listing 127.0.0.1:$DEMO_PORT_PLAIN" launcher.log || fail "no listing from the plain server"
grep -q "got listing 127.0.0.1:$DEMO_PORT_TLS" launcher.log || fail "no listing from the TLS server"
grep -q "Saving & exiting..." launcher.log || fail "the run did not end through shutdown"
[ "$(cat exit_code 2>/dev/null)" = 0 ] || fail "the launcher did not exit with 0 (got $(cat exit_code 2>/dev/null))"
grep -q "e2e pass word" launcher.log && fail "a password reached the log"
# The phases of a run appear in their order.
order=("GLSL Version: #version 130" "GLFW Version: " "OpenGL Vendor: " "OpenGL Renderer: " "OpenGL Version: "
       "Reading config file..." "Loading servers from config..." "Added server 127.0.0.1:$DEMO_PORT_PLAIN from config"
       "Added server 127.0.0.1:$DEMO_PORT_TLS from config" "Starting Kiv request thread..."
       "Entering main render loop..." "Saving & exiting...")
last=0
for text in "${order[@]}"; do
  line=$(grep -nF -- "$text" launcher.log | head -n 1 | cut -d: -f1)
  [ -n "$line" ] && [ "$line" -gt "$last" ] || fail "log line out of order or missing: $text"
  last=$line
done

/usr/bin/python3 - "$scratch" <<'PY' || fail "screenshots do not show what they should"
import sys
from PIL import Image
d = sys.argv[1]
main = Image.open(d + "/main.png").convert("RGB")
lst = Image.open(d + "/list.png").convert("RGB")
# Main view: the selected server (the last one added, Citadel) shows its icon in the
# centre and its name in large light text above it.
icon = sum(1 for x in range(560, 720, 4) for y in range(260, 420, 4)
           if abs(main.getpixel((x, y))[0] - 120) < 30 and abs(main.getpixel((x, y))[1] - 200) < 30)
name = sum(1 for x in range(500, 780, 2) for y in range(140, 180, 2) if min(main.getpixel((x, y))) > 200)
# Server list: both status cells green.
green = sum(1 for x in range(5, 40) for y in range(40, 140) if main is not None and lst.getpixel((x, y)) == (0, 255, 0))
print("icon pixels", icon, "name pixels", name, "green pixels", green)
sys.exit(0 if icon > 100 and name > 20 and green > 200 else 1)
PY

/usr/bin/python3 - "$scratch/launcher.config.json" <<'PY' || fail "the configuration was not written back as expected"
import json, sys
doc = json.load(open(sys.argv[1]))
servers = doc["servers"]
assert [s["name"] for s in servers] == ["Harbour", "Citadel (TLS)"], servers
pw = servers[0]["account"]["password"]
assert pw.startswith(("aesgcm:", "dpapi:")), pw
assert "e2e pass word" not in open(sys.argv[1]).read()
assert doc["version"] == "1.0.0"
PY
# Second run: servers that fail for real on 127.0.0.1, and a game folder without the
# script loader. Screenshots of the hovered status cell, the offline panel and the failed
# PLAY are kept in the build folder.
shots="$(cd "$(dirname "$launcher")" && pwd)/e2e-screenshots-$runner"
mkdir -p "$shots"
failing="$scratch/failing"
mkdir -p "$failing/game"
# A listener that answers each connection with the given bytes (nothing: it stays silent).
python_listener() {
  /usr/bin/python3 -u -c '
import socket, sys
reply = sys.argv[1].encode("latin-1").decode("unicode_escape").encode("latin-1")
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(8)
print(s.getsockname()[1])
held = []
while True:
    c, _ = s.accept()
    if reply:
        c.sendall(reply); c.close()
    else:
        held.append(c)
' "$1" > "$failing/$2.port" 2>/dev/null &
  echo $! >> "$DEMO_DIR/pids"
  for _ in $(seq 1 100); do [ -s "$failing/$2.port" ] && break; sleep 0.05; done
  cat "$failing/$2.port"
}
closed_port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
silent_port=$(python_listener "" silent)
malformed_port=$(python_listener '\xff\xff\xff\x7fnot a listing' malformed)
untrusted_port=$(demo_start_server "$failing/untrusted.log" "$server" --name "Untrusted" \
  --tls-cert "$here/../data/tls/untrusted.pem" --tls-key "$here/../data/tls/untrusted.key")
cat > "$failing/launcher.config.json" <<JSON
{
    "directories": {"game": {"path": "$failing/game"}, "steam": {"path": ""}},
    "servers": [
        {"name": "Closed ## port", "ip": "127.0.0.1", "port": "$closed_port"},
        {"name": "Silent", "ip": "127.0.0.1", "port": "$silent_port"},
        {"name": "Untrusted (TLS)", "ip": "127.0.0.1", "port": "$untrusted_port"},
        {"name": "Malformed", "ip": "127.0.0.1", "port": "$malformed_port"}
    ],
    "version": "1.0.0"
}
JSON
cd "$failing"
xvfb-run -a -s "-screen 0 1280x720x24" bash -c '
  if [ "$runner" = wine ]; then
    WINEDEBUG=-all wine "$launcher" > launcher.log 2>&1 & pid=$!
  else
    "$launcher" > launcher.log 2>&1 & pid=$!
  fi
  for _ in $(seq 1 300); do
    [ "$(grep -c "failed updating Kiv listing" launcher.log 2>/dev/null)" -ge 3 ] && break
    sleep 0.1
  done
  sleep 0.5
  import -window root offline_panel.png
  xdotool mousemove 743 695 click 1
  sleep 0.3
  # The last row (the fourth, 20 px apart from 111 down in the window): its tooltip opens
  # below it, clear of the other rows. Wine places the window off the screen corner.
  eval "$(xdotool search --name "^Carvell Online Launcher$" getwindowgeometry --shell | head -3)"
  echo "$X $Y" > window_origin
  xdotool mousemove $((X + 24)) $((Y + 171))
  sleep 0.8
  import -window root list_hover.png
  xdotool mousemove 743 695 click 1
  sleep 0.3
  xdotool mousemove 575 695 click 1
  sleep 0.8
  import -window root failed_play.png
  if [ "$runner" = wine ]; then WINEDEBUG=-all wine taskkill /IM "$(basename "$launcher")" > /dev/null 2>&1; else kill -INT $pid; fi
  wait $pid; echo "$?" > exit_code'
cp offline_panel.png list_hover.png failed_play.png "$shots/"
grep -q "wexly's script loader does not exist" launcher.log || fail "PLAY without the script loader printed nothing"
[ "$(cat exit_code 2>/dev/null)" = 0 ] || fail "the failing-servers run did not exit with 0"
/usr/bin/python3 - "$failing" <<'PY' || fail "failure screenshots do not show what they should (see $shots)"
import sys
from PIL import Image
d = sys.argv[1]
ox, oy = (int(v) for v in open(d + "/window_origin").read().split())
lst = Image.open(d + "/list_hover.png").convert("RGB")
play = Image.open(d + "/failed_play.png").convert("RGB")
# Failing servers are red in the list.
red = sum(1 for x in range(ox + 5, ox + 40) for y in range(oy + 60, oy + 160) if lst.getpixel((x, y)) == (255, 0, 0))
# The hovered row's tooltip ("Offline" and the reason) opens below it, over the empty list.
tip = sum(1 for x in range(ox + 15, ox + 220) for y in range(oy + 183, oy + 250) if min(lst.getpixel((x, y))) > 180)
# The footer's failure text is drawn in light red right of the buttons.
words = sum(1 for x in range(770, 1280) for y in range(672, 716)
            if (lambda p: p[0] > 200 and p[1] < 160 and p[2] < 160)(play.getpixel((x, y))))
print("red status pixels", red, "tooltip text pixels", tip, "footer failure text pixels", words)
sys.exit(0 if red > 200 and tip > 40 and words > 50 else 1)
PY
echo "e2e ($runner): screenshots in $shots"
echo "e2e ($runner): passed"
