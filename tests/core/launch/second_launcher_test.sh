#!/usr/bin/env bash
# Two real launchers on one launcher.config.json (Linux, under Xvfb): the second says so
# and ends without writing, the first keeps the file its own and saves it at exit. The
# first also clears what a killed save left beside the file; the second touches nothing.
# usage: second_launcher_test.sh LAUNCHER
set -euo pipefail
launcher=$(realpath "$1")
scratch=$(mktemp -d /tmp/carvell-second.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
export XDG_DATA_HOME="$scratch/data"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
mkdir -p "$scratch/folder"
# One compact line: the launcher writes it back indented, so a rewrite shows.
printf '{"directories":{"game":{"path":""},"steam":{"path":""}},"servers":[{"name":"S","ip":"127.0.0.1","port":"9"}],"settings":{"fullscreen":false,"skip_intro":true},"version":"1.0.0"}' \
  > "$scratch/folder/launcher.config.json"
cp "$scratch/folder/launcher.config.json" "$scratch/original.json"
echo '{"half' > "$scratch/folder/.launcher.config.json.carvell-tmp-k1LLed"

(cd "$scratch/folder" && launcher="$launcher" xvfb-run -a -s "-screen 0 1280x720x24" bash -c '
  wait_for() { for _ in $(seq 1 400); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.05; done; return 1; }
  "$launcher" > first.log 2>&1 & first=$!
  wait_for first.log "Entering main render loop..." || echo "the first launcher never started" >> problem
  [ -e .launcher.config.json.carvell-tmp-k1LLed ] && echo "the first launcher left the killed save'"'"'s file" >> problem
  echo "{\"half" > .launcher.config.json.carvell-tmp-s3cond
  "$launcher" > second.log 2>&1 & second=$!
  wait_for second.log "Another launcher is already using launcher.config.json" ||
    echo "the second launcher did not say it found the first" >> problem
  sleep 0.5
  kill -0 $second 2>/dev/null || echo "the second launcher did not stay to show its notice" >> problem
  kill -TERM $second; wait $second; echo $? > second_exit
  cmp -s launcher.config.json ../original.json || echo "the second launcher wrote the file" >> problem
  [ -e .launcher.config.json.carvell-tmp-s3cond ] || echo "the second launcher removed a file it does not own" >> problem
  kill -TERM $first; wait $first; echo $? > first_exit')

fail() { echo "second launcher: $1"; for f in first second; do echo "--- $f.log"; cat "$scratch/folder/$f.log" 2>/dev/null; done; exit 1; }
dir="$scratch/folder"
[ -f "$dir/problem" ] && fail "$(cat "$dir/problem")"
[ "$(cat "$dir/second_exit")" = 1 ] || fail "the second launcher ended with $(cat "$dir/second_exit"), not 1"
[ "$(cat "$dir/first_exit")" = 0 ] || fail "the first launcher ended with $(cat "$dir/first_exit")"
grep -q "Saving & exiting..." "$dir/second.log" && fail "the second launcher went through the save at exit"
grep -q "Entering main render loop..." "$dir/second.log" && fail "the second launcher showed the server list"
cmp -s "$dir/launcher.config.json" "$scratch/original.json" && fail "the first launcher did not save at exit"
python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); assert d["servers"][0]["name"] == "S"' \
  "$dir/launcher.config.json" || fail "the file lost its server"
echo "second launcher: ok"
