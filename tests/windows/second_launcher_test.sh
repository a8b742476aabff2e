#!/usr/bin/env bash
# Two real launchers on one launcher.config.json under Wine and Xvfb (LockFileEx): the
# second says so and ends without writing, the first keeps the file its own and saves it
# at exit. The first also clears what a killed save left beside the file; the second
# touches nothing. Each launcher is closed as a player closes it (WM_CLOSE to its own
# windows, picked by its process id), never by name.
# usage: second_launcher_test.sh LAUNCHER.EXE   (WINEPREFIX as scripts/windows sets it)
set -euo pipefail
launcher=$(readlink -f "$1")
here="$(cd "$(dirname "$0")" && pwd)"
scratch=$(mktemp -d /tmp/carvell-second-wine.XXXXXX)
trap '[ -n "${KEEP_SCRATCH:-}" ] || rm -rf "$scratch"' EXIT
export WINEDEBUG=-all launcher scratch
x86_64-w64-mingw32-gcc -O2 -o "$scratch/process_ids.exe" "$here/process_ids.c"

mkdir -p "$scratch/folder"
# One compact line: the launcher writes it back indented, so a rewrite shows.
printf '{"directories":{"game":{"path":""},"steam":{"path":""}},"servers":[{"name":"S","ip":"127.0.0.1","port":"9"}],"settings":{"fullscreen":false,"skip_intro":true},"version":"1.0.0"}' \
  > "$scratch/folder/launcher.config.json"
cp "$scratch/folder/launcher.config.json" "$scratch/original.json"
echo '{"half' > "$scratch/folder/.launcher.config.json.carvell-tmp-k1LLed"

wineserver -k 2>/dev/null || true
xvfb-run -a -s "-screen 0 1280x720x24" bash -c '
  cd "$scratch/folder"
  problem() { echo "$1" >> problem; }
  wait_for() { for _ in $(seq 1 600); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done; return 1; }
  ids() { wine "$scratch/process_ids.exe" carvell_launcher.exe 2>/dev/null | tr -d "\r" | sort; }
  # Asks the process with this Windows id to close its windows; waits for its Unix side.
  close_and_wait() {
    wine taskkill /PID "$1" > /dev/null 2>&1 || true
    for _ in $(seq 1 300); do kill -0 "$2" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$2" 2>/dev/null; then kill -KILL "$2"; wait "$2" || true; echo timeout; else wait "$2" && echo 0 || echo $?; fi
  }
  wine "$launcher" > first.log 2>&1 & first=$!
  wait_for first.log "Entering main render loop..." || problem "the first launcher never started"
  first_id=$(ids)
  [ "$(echo "$first_id" | grep -c .)" = 1 ] || problem "expected one launcher, Windows lists: $first_id"
  [ -e .launcher.config.json.carvell-tmp-k1LLed ] && problem "the first launcher left the killed save'"'"'s file"
  echo "{\"half" > .launcher.config.json.carvell-tmp-s3cond
  wine "$launcher" > second.log 2>&1 & second=$!
  wait_for second.log "Another launcher is already using launcher.config.json" ||
    problem "the second launcher did not say it found the first"
  sleep 1
  kill -0 $second 2>/dev/null || problem "the second launcher did not stay to show its notice"
  second_id=$(ids | comm -13 <(echo "$first_id") -)
  [ -n "$second_id" ] || problem "Windows does not list the second launcher"
  close_and_wait "$second_id" $second > second_exit
  cmp -s launcher.config.json ../original.json || problem "the second launcher wrote the file"
  [ -e .launcher.config.json.carvell-tmp-s3cond ] || problem "the second launcher removed a file it does not own"
  close_and_wait "$first_id" $first > first_exit
  wineserver -k 2>/dev/null || true'

fail() { echo "second launcher under Wine: $1"; for f in first second; do echo "--- $f.log"; cat "$scratch/folder/$f.log" 2>/dev/null; done; exit 1; }
dir="$scratch/folder"
[ -f "$dir/problem" ] && fail "$(cat "$dir/problem")"
[ "$(cat "$dir/second_exit")" = 1 ] || fail "the second launcher ended with $(cat "$dir/second_exit"), not 1"
[ "$(cat "$dir/first_exit")" = 0 ] || fail "the first launcher ended with $(cat "$dir/first_exit")"
grep -q "Saving & exiting..." "$dir/second.log" && fail "the second launcher went through the save at exit"
grep -q "Entering main render loop..." "$dir/second.log" && fail "the second launcher showed the server list"
cmp -s "$dir/launcher.config.json" "$scratch/original.json" && fail "the first launcher did not save at exit"
python3 -c 'import json,sys; d=json.load(open(sys.argv[1], encoding="utf-8")); assert d["servers"][0]["name"] == "S"' \
  "$dir/launcher.config.json" || fail "the file lost its server"
echo "second launcher under Wine: ok"
