#!/usr/bin/env bash
# The player's list survives Windows, under Wine and Xvfb, with the real launcher:
#   - the session ends (wineboot --end-session --shutdown): the list is saved as when the
#     window closes (a plain password is stored protected);
#   - the file is held open without delete sharing while the launcher saves at exit: the
#     save waits for it and succeeds once it is released;
#   - the working folder cannot be written to: the window says so at once (a red line at
#     its top), and the failed save at exit shows a message box.
# usage: session_test.sh LAUNCHER.EXE   (WINEPREFIX as scripts/windows sets it)
set -euo pipefail
launcher=$(readlink -f "$1")
here="$(cd "$(dirname "$0")" && pwd)"
scratch=$(mktemp -d /tmp/carvell-session.XXXXXX)
trap '[ -n "${KEEP_SCRATCH:-}" ] || rm -rf "$scratch"' EXIT
export WINEDEBUG=-all launcher scratch
fail() { echo "session test: $*"; for f in "$scratch"/*/launcher.log; do echo "--- $f"; cat "$f"; done; exit 1; }

x86_64-w64-mingw32-gcc -O2 -o "$scratch/hold_file.exe" "$here/hold_file.c"

# A list with one server whose password is still plain: a save protects it.
write_config() {
  mkdir -p "$1"
  cat > "$1/launcher.config.json" <<'JSON'
{"version": "1.0.0", "settings": {"fullscreen": false, "skip_intro": false},
 "directories": {"steam": {"path": ""}, "game": {"path": ""}},
 "servers": [{"name": "Harbour", "ip": "127.0.0.1", "port": "1", "account": {"username": "p", "password": "plain secret"}}]}
JSON
}
saved_protected() {
  /usr/bin/python3 - "$1/launcher.config.json" <<'PY'
import json, sys
pw = json.load(open(sys.argv[1], encoding="utf-8"))["servers"][0]["account"]["password"]
sys.exit(0 if pw.startswith("dpapi:") else 1)
PY
}
# Runs the launcher in folder $1 under Xvfb, waits for its loop, then runs $2 (a shell
# snippet that ends it) and waits for the exit.
run_launcher() {
  local folder=$1 ending=$2
  export folder ending
  wineserver -k 2>/dev/null || true
  xvfb-run -a -s "-screen 0 1280x720x24" bash -c '
    cd "$folder"
    wine "$launcher" > "$log" 2>&1 & pid=$!
    for _ in $(seq 1 300); do grep -q "Entering main render loop..." "$log" 2>/dev/null && break; sleep 0.1; done
    sleep 1
    eval "$ending"
    for _ in $(seq 1 200); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
    kill -0 $pid 2>/dev/null && { kill $pid; echo timeout > "$log.exit"; } || { wait $pid; echo $? > "$log.exit"; }
    wineserver -k 2>/dev/null || true'
}

echo "--- the session ends"
write_config "$scratch/session"
export log="$scratch/session/launcher.log"
run_launcher "$scratch/session" 'wineboot --end-session --shutdown > /dev/null 2>&1 || true'
grep -q "Saving & exiting..." "$log" || fail "the end of the session did not save"
saved_protected "$scratch/session" || fail "the list was not written at the end of the session"

echo "--- the file is held while the launcher saves"
write_config "$scratch/held"
export log="$scratch/held/launcher.log"
run_launcher "$scratch/held" '
  wine "$scratch/hold_file.exe" launcher.config.json 1500 > "$folder/hold.log" 2>&1 & holder=$!
  for _ in $(seq 1 100); do grep -q held "$folder/hold.log" 2>/dev/null && break; sleep 0.1; done
  wine taskkill /IM carvell_launcher.exe > /dev/null 2>&1
  wait $holder'
grep -q "^held" "$scratch/held/hold.log" || fail "the helper could not hold the file: $(cat "$scratch/held/hold.log")"
grep -q "Could not save" "$log" && fail "the save gave up while the file was held"
saved_protected "$scratch/held" || fail "the list was not saved once the file was released"
[ "$(cat "$log.exit")" = 0 ] || fail "the launcher did not exit with 0 (got $(cat "$log.exit"))"

echo "--- the working folder cannot be written to"
# sysfs refuses new files even to root; the config is missing, so the run starts empty.
export log="$scratch/readonly.log" shot="$scratch/readonly.png"
mkdir -p "$scratch/readonly"
run_launcher /sys/kernel '
  import -window root "$shot"
  wine taskkill /IM carvell_launcher.exe > /dev/null 2>&1
  for _ in $(seq 1 100); do
    box=$(xdotool search --name "^Carvell Online$" 2>/dev/null | head -n 1) && [ -n "$box" ] && break
    sleep 0.1
  done
  [ -n "$box" ] && echo box > "$log.box" && import -window root "${shot%.png}-box.png"
  [ -n "$box" ] && xdotool windowactivate --sync "$box" key Return 2>/dev/null || xdotool key Return'
cp "$log" "$scratch/readonly/launcher.log"
grep -q "cannot be written to" "$log" || fail "the unwritable folder was not noticed"
/usr/bin/python3 - "$shot" <<'PY' || fail "the window does not show the warning"
import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert("RGB")
red = sum(1 for x in range(300, 980, 4) for y in range(40, 140, 2)
          if (lambda p: p[0] > 80 and p[0] > 2.5 * p[1] and p[0] > 2.5 * p[2])(im.getpixel((x, y))))
sys.exit(0 if red > 200 else 1)
PY
[ -f "$log.box" ] || fail "no message box told of the failed save"
grep -q "no file was written" "$log" || fail "the failed save's line does not say that no file was written"
echo "session test: passed"
