#!/usr/bin/env bash
# The real launcher under Xvfb with three reference servers, its presented frames counted
# through CARVELL_FRAME_TRACE: untouched it rests, a pointer move draws, and a server that
# goes away turns red in the list without any input. Frames are counted, not timed.
# With "wine", the Windows launcher under Wine (WINEPREFIX as scripts/windows sets it).
# usage: idle_window_test.sh LAUNCHER KIV_SERVER [wine]
set -euo pipefail
launcher=$(realpath "$1") server=$(realpath "$2") runner=${3:-native}
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=../../scripts/lib/demo_servers.sh
source "$here/../../scripts/lib/demo_servers.sh"
scratch=$(mktemp -d /tmp/carvell-idle.XXXXXX)
DEMO_DIR="$scratch"
: > "$scratch/pids"
trap 'demo_stop; rm -rf "$scratch"' EXIT
export WINEDEBUG=-all XDG_DATA_HOME="$scratch/data"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

ports=()
for name in North South East; do
  ports+=("$(demo_start_server "$scratch/$name.log" "$server" --name "$name" --players 3 --max-players 16)")
done
going_pid=$(head -n 1 "$scratch/pids")
cat > "$scratch/launcher.config.json" <<JSON
{"directories": {"game": {"path": ""}, "steam": {"path": ""}},
 "servers": [{"name": "North", "ip": "127.0.0.1", "port": "${ports[0]}"},
             {"name": "South", "ip": "127.0.0.1", "port": "${ports[1]}"},
             {"name": "East", "ip": "127.0.0.1", "port": "${ports[2]}"}],
 "settings": {"fullscreen": false, "skip_intro": true}, "version": "1.0.0"}
JSON
cd "$scratch"
export launcher runner going_pid DEMO_DIR_PIDS="$scratch/pids"

xvfb-run -a -s "-screen 0 1280x720x24" bash -c '
  set -u
  frames() { grep -c "^frame " frames.txt 2>/dev/null || echo 0; }
  # Waits until no frame has been presented for a second (at most 20 s).
  settle() {
    local before now
    for _ in $(seq 1 20); do
      before=$(frames); sleep 1; now=$(frames)
      [ "$before" = "$now" ] && return 0
    done
  }
  # Waits (at most 30 s) for a frame of the given reason after line $2 of the trace.
  frame_after() {
    for _ in $(seq 1 300); do
      tail -n +"$(($2 + 1))" frames.txt 2>/dev/null | grep -q "^frame [0-9.]* $1 " && return 0
      sleep 0.1
    done
    return 1
  }
  lines() { wc -l < frames.txt 2>/dev/null || echo 0; }
  if [ "$runner" = wine ]; then
    CARVELL_FRAME_TRACE=frames.txt wine "$launcher" > launcher.log 2>&1 & pid=$!
  else
    CARVELL_FRAME_TRACE=frames.txt "$launcher" > launcher.log 2>&1 & pid=$!
  fi
  for _ in $(seq 1 600); do
    [ "$(grep -c "got listing" launcher.log 2>/dev/null)" -ge 3 ] && break
    sleep 0.1
  done
  # The server list, then the pointer out of the way so no hover changes anything.
  xdotool mousemove 743 695 click 1
  sleep 0.5
  xdotool mousemove 1200 400
  settle
  start=$(frames); sleep 5; echo $(($(frames) - start)) > idle_frames
  # A second launcher on the same list shows its notice, and rests as well.
  if [ "$runner" = wine ]; then
    CARVELL_FRAME_TRACE=second.txt wine "$launcher" > second.log 2>&1 & second=$!
  else
    CARVELL_FRAME_TRACE=second.txt "$launcher" > second.log 2>&1 & second=$!
  fi
  for _ in $(seq 1 300); do grep -q "^frame " second.txt 2>/dev/null && break; sleep 0.1; done
  sleep 2
  start=$(grep -c "^frame " second.txt 2>/dev/null || echo 0); sleep 5
  echo $(($(grep -c "^frame " second.txt 2>/dev/null || echo 0) - start)) > second_idle_frames
  kill -INT $second 2>/dev/null; wait $second 2>/dev/null || true
  mark=$(lines); xdotool mousemove 1100 400
  frame_after input "$mark" && echo yes > pointer_frame
  settle
  mark=$(lines); failures=$(grep -c "failed updating Kiv listing" launcher.log); kill "$going_pid"
  frame_after records "$mark" && echo yes > records_frame
  # Other news (a new point on a history chart) may draw first: the picture waits for the
  # listing that failed, and for the frame that follows it.
  for _ in $(seq 1 100); do
    [ "$(grep -c "failed updating Kiv listing" launcher.log)" -gt "$failures" ] && break
    sleep 0.1
  done
  sleep 0.5
  import -window root gone.png
  if [ "$runner" = native ]; then
    # Hidden (unmapped, as a minimised window is): news and input draw nothing, and
    # Ctrl+C still ends the run with its save, though the loop waits without a timeout.
    window=$(xdotool search --name "^Carvell Online Launcher$" | head -n 1)
    xdotool windowunmap --sync "$window"
    sleep 0.5
    start=$(frames)
    kill "$(sed -n 2p "$DEMO_DIR_PIDS")"
    xdotool mousemove 600 300
    sleep 6
    echo $(($(frames) - start)) > hidden_frames
  fi
  if [ "$runner" = wine ]; then wine taskkill /IM "$(basename "$launcher")" > /dev/null 2>&1; else kill -INT $pid; fi
  wait $pid; echo $? > exit_code' || true

fail() { echo "idle window ($runner): $*"; echo "--- frames"; tail -n 40 frames.txt 2>/dev/null; echo "--- launcher.log"; tail -n 40 launcher.log; exit 1; }
shots="$(cd "$(dirname "$launcher")" && pwd)/idle-screenshots-$runner"
mkdir -p "$shots" && cp gone.png "$shots/" 2>/dev/null || true
idle=$(cat idle_frames 2>/dev/null || echo none)
echo "idle window ($runner): $idle frames presented in 5 s untouched; $(grep -c "^frame " frames.txt) in the whole run"
[[ "$idle" =~ ^[0-9]+$ ]] && [ "$idle" -lt 10 ] || fail "an untouched window presented $idle frames in 5 s"
second=$(cat second_idle_frames 2>/dev/null || echo none)
echo "idle window ($runner): the second launcher's notice presented $second frames in 5 s untouched"
[[ "$second" =~ ^[0-9]+$ ]] && [ "$second" -lt 10 ] || fail "the second launcher's notice presented $second frames in 5 s"
[ -f pointer_frame ] || fail "a pointer move presented no frame"
[ -f records_frame ] || fail "a server that went away presented no frame"
[ "$(cat exit_code 2>/dev/null)" = 0 ] || fail "the launcher did not exit with 0"
grep -q "Saving & exiting..." launcher.log || fail "the run did not end through its save"
if [ "$runner" = native ]; then
  hidden=$(cat hidden_frames 2>/dev/null || echo none)
  echo "idle window ($runner): $hidden frames presented in 6 s hidden, with a server going away and the pointer moving"
  [ "$hidden" = 0 ] || fail "a hidden window presented $hidden frames"
fi
/usr/bin/python3 - "$scratch/gone.png" <<'PY' || fail "the server that went away is not red in the list (see $shots/gone.png)"
import sys
from PIL import Image
shot = Image.open(sys.argv[1]).convert("RGB")
# One status cell turned red, the others stay green (Wine's frame moves the rows a little).
red = sum(1 for x in range(10, 45) for y in range(40, 200) if shot.getpixel((x, y)) == (255, 0, 0))
green = sum(1 for x in range(10, 45) for y in range(40, 200) if shot.getpixel((x, y)) == (0, 255, 0))
print("red pixels", red, "green pixels", green)
sys.exit(0 if red > 100 and green > 100 else 1)
PY
echo "idle window ($runner): passed; screenshot in $shots/gone.png"
