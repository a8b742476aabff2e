#!/usr/bin/env bash
# Join links between real launchers under Xvfb (Linux): a second launcher started with a
# link hands it to the one open on the same list and ends at once without a window, while
# a client that sends nothing and one that sends 1 MB are dropped without holding the
# channel; the running launcher shows the dialog (new server, listed server, refused
# link) and Enter adds the new server, which is in the file after exit. A second launcher
# without a link still shows the "already open" notice; a launcher started alone with a
# link shows the dialog itself.
# usage: join_link_test.sh LAUNCHER [SCREENSHOT_FOLDER]
set -euo pipefail
launcher=$(realpath "$1")
shots=${2:-}
[ -n "$shots" ] && mkdir -p "$shots" && shots=$(realpath "$shots")
scratch=$(mktemp -d /tmp/carvell-join.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
export XDG_DATA_HOME="$scratch/data"
# A runtime folder of this run alone, as a session has one.
export XDG_RUNTIME_DIR="$scratch/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
mkdir -p "$scratch/folder"
printf '{"directories":{"game":{"path":""},"steam":{"path":""}},"servers":[{"name":"Listed","ip":"127.0.0.1","port":"9"}],"settings":{"fullscreen":false,"skip_intro":true},"version":"1.0.0"}' \
  > "$scratch/folder/launcher.config.json"

export launcher shots
(cd "$scratch/folder" && xvfb-run -a -s "-screen 0 1280x720x24" bash -c '
  problem() { echo "$1" >> problem; }
  wait_for() { for _ in $(seq 1 600); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.05; done; return 1; }
  # Waits up to 30 s for the process to end (then ends it); its exit code in $code.
  wait_exit() {
    for _ in $(seq 1 600); do kill -0 "$1" 2>/dev/null || break; sleep 0.05; done
    if kill -0 "$1" 2>/dev/null; then kill -KILL "$1"; wait "$1" || true; code=timeout; else code=0; wait "$1" || code=$?; fi
  }
  shot() { [ -n "$shots" ] && import -window root "$shots/$1.png"; sleep 0; }
  key() { xdotool search --sync --name "^Carvell Online Launcher$" windowfocus --sync key "$1" > /dev/null 2>&1 ||
          xdotool key "$1"; }
  # Hands a link over from a second launcher and checks it ended at once, without a window.
  hand_over() {
    "$launcher" "$1" > "second-$2.log" 2>&1 & local pid=$!
    wait_exit $pid
    [ "$code" = 0 ] || problem "the second launcher with $1 ended with $code"
    grep -q "Handed the join link" "second-$2.log" || problem "the second launcher did not hand $1 over"
    grep -q "OpenGL Version\|Entering main render loop" "second-$2.log" && problem "the second launcher with a link opened a window"
    return 0
  }

  "$launcher" > first.log 2>&1 & first=$!
  wait_for first.log "Entering main render loop..." || problem "the first launcher never started"
  socket=$(ls "$XDG_RUNTIME_DIR"/carvell-online-*.sock 2>/dev/null | head -n 1)
  [ -S "$socket" ] || problem "no channel in $XDG_RUNTIME_DIR"
  [ "$(stat -c %a "$socket")" = 600 ] || problem "the channel is mode $(stat -c %a "$socket"), not 600"

  # A client that says nothing and holds on, and one that floods: neither holds the channel.
  python3 -c "
import socket,sys,time
s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); open(\"silent.connected\", \"w\").close(); time.sleep(30)" "$socket" &
  silent=$!
  for _ in $(seq 1 600); do [ -e silent.connected ] && break; sleep 0.05; done
  python3 -c "
import socket,sys
s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); open(\"flood.connected\", \"w\").close()
try:
    s.sendall(b\"carvell://join/127.0.0.3?name=\" + b\"A\" * (1 << 20)); s.shutdown(socket.SHUT_WR); s.recv(16)
except OSError: pass" "$socket" &
  flood=$!
  # The link below waits behind both, in the order they came.
  for _ in $(seq 1 600); do [ -e flood.connected ] && break; sleep 0.05; done

  hand_over "carvell://join/127.0.0.2:17020?name=Harbour%20%E2%9A%93%20%22quoted%22" new
  wait_for first.log "Join link for 127.0.0.2:17020 shown (not listed)" || problem "the first launcher did not show the new server"
  sleep 0.5; shot join-new-server
  key Return
  wait_for first.log "Added 127.0.0.2:17020 from a join link" || problem "Enter did not add the server"
  kill $silent 2>/dev/null || true; wait $silent 2>/dev/null || true
  wait $flood 2>/dev/null || true

  hand_over "CARVELL://join/127.0.0.1:9" listed
  wait_for first.log "Join link for 127.0.0.1:9 shown (listed)" || problem "the first launcher did not show the listed server"
  sleep 0.5; shot join-listed-server
  key Escape

  hand_over "carvell://join/user:secret@127.0.0.1:9" refused
  wait_for first.log "Refused a join link" || problem "the first launcher did not refuse a link with a login"
  sleep 0.5; shot join-refused-link
  key Escape

  # Without a link, the notice as before.
  "$launcher" > second-plain.log 2>&1 & plain=$!
  wait_for second-plain.log "Another launcher is already using launcher.config.json" ||
    problem "the second launcher without a link did not say it found the first"
  sleep 0.5
  kill -0 $plain 2>/dev/null || problem "the second launcher without a link did not stay to show its notice"
  kill -TERM $plain; wait $plain || true

  kill -TERM $first; wait $first; echo $? > first_exit

  # Alone on the list, a launcher started with a link shows it itself, and adds nothing by itself.
  "$launcher" "carvell://join/127.0.0.4" > alone.log 2>&1 & alone=$!
  wait_for alone.log "Join link for 127.0.0.4:17017 shown (not listed)" || problem "a launcher started alone with a link did not show it"
  kill -TERM $alone; wait $alone || problem "the launcher started alone with a link did not end cleanly"')

dir="$scratch/folder"
fail() { echo "join link: $1"; for f in "$dir"/*.log; do echo "--- $(basename "$f")"; cat "$f"; done; exit 1; }
[ -f "$dir/problem" ] && fail "$(cat "$dir/problem")"
[ "$(cat "$dir/first_exit")" = 0 ] || fail "the first launcher ended with $(cat "$dir/first_exit")"
grep -q "Dropped a client of the link channel that sent no link" "$dir/first.log" || fail "the silent client was not dropped"
grep -q "Dropped a message on the link channel: longer than 2 KB" "$dir/first.log" || fail "the 1 MB client was not dropped"
python3 - "$dir/launcher.config.json" <<'PY' || fail "the file does not hold the server the link added"
import json, sys
servers = json.load(open(sys.argv[1], encoding="utf-8"))["servers"]
added = [s for s in servers if s["ip"] == "127.0.0.2"]
assert len(servers) == 2 and len(added) == 1, servers
assert added[0]["port"] == "17020" and added[0]["name"] == 'Harbour \u2693 "quoted"', added
assert added[0]["account"]["username"] == "" and added[0]["account"]["password"] == "", added
PY
[ -e "$XDG_RUNTIME_DIR"/carvell-online-*.sock ] 2>/dev/null && fail "the channel's socket was left behind"
echo "join link: ok"
