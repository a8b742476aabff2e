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
echo "e2e ($runner): passed"
