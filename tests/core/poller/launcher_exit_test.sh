#!/usr/bin/env bash
# How the real launcher ends (Linux, under Xvfb):
#  1. SIGTERM while a name lookup hangs and an exchange with a server that never answers is
#     in flight: the file is written and the process ends promptly (within a second on an
#     idle machine; the check allows two for a loaded one), not when the lookup gives up.
#  2. SIGHUP (the terminal was closed): the run ends through the normal shutdown and the
#     file is written.
#  3. SIGTERM while the first fonts are still being made (made to take a minute here): the
#     process ends without waiting for them, and writes nothing.
#  4. SIGTERM while a list of 200,000 servers (all on 127.0.0.0/8) is being read: the process ends without
#     entering the window's loop and writes nothing. (A machine that reads the list before
#     the signal lands says so and checks nothing.)
#  5. An imgui.ini of 2 MB is set aside whole before it is read; the window starts with its
#     defaults and saves them at exit.
# usage: launcher_exit_test.sh LAUNCHER SLOW_RESOLVER_SO
set -euo pipefail
launcher=$(realpath "$1") resolver=$(realpath "$2")
scratch=$(mktemp -d /tmp/carvell-exit.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
export XDG_DATA_HOME="$scratch/data"
# A sanitizer runtime would refuse to come after the preloaded resolver. This test is
# about how the run ends; the GL driver's allocations (from a module already unloaded
# at exit, so no suppression can name it) are not its business.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0:detect_leaks=0"

# A compact one-line file: the launcher writes it back indented, so a rewrite shows. A
# fourth argument adds a second server on 127.0.0.1 at that port.
write_config() {
  local second=""
  [ -n "${4:-}" ] && second=",{\"name\":\"Silent\",\"ip\":\"127.0.0.1\",\"port\":\"$4\"}"
  printf '{"directories":{"game":{"path":""},"steam":{"path":""}},"servers":[{"name":"S","ip":"%s","port":"%s"}%s],"settings":{"fullscreen":false,"skip_intro":true},"version":"1.0.0"}' \
    "$1" "$2" "$second" > "$scratch/$3/launcher.config.json"
}

# A server that accepts connections (into its backlog) and never speaks; prints its port.
python3 -c '
import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(16)
print(s.getsockname()[1], flush=True)
sys.stdout.close()
time.sleep(600)' > "$scratch/silent.port" &
silent_pid=$!
trap 'kill $silent_pid 2>/dev/null; rm -rf "$scratch"' EXIT
for _ in $(seq 1 100); do [ -s "$scratch/silent.port" ] && break; sleep 0.05; done
silent_port=$(cat "$scratch/silent.port")

# run_case NAME SIGNAL HOST: starts the launcher with one server HOST, waits until it is
# polling it, sends SIGNAL and records exit code and seconds from the signal to the exit.
run_case() {
  local name=$1 signal=$2 host=$3 second=${4:-}
  mkdir -p "$scratch/$name"
  write_config "$host" 17017 "$name" "$second"
  cp "$scratch/$name/launcher.config.json" "$scratch/$name/original.json"
  (cd "$scratch/$name" && CARVELL_SLOW_LOOKUP_MARK="$scratch/$name/lookup-started" resolver="$resolver" \
    launcher="$launcher" signal="$signal" xvfb-run -a -s "-screen 0 1280x720x24" bash -c '
      LD_PRELOAD="$resolver" "$launcher" > launcher.log 2>&1 & pid=$!
      for _ in $(seq 1 200); do
        grep -q "Entering main render loop..." launcher.log 2>/dev/null && break
        sleep 0.05
      done
      if [ "$signal" = TERM ]; then
        for _ in $(seq 1 200); do [ -e lookup-started ] && break; sleep 0.05; done
        [ -e lookup-started ] || echo "the lookup never started" > problem
      fi
      sleep 0.3
      start=$(date +%s.%N)
      kill -"$signal" $pid
      # Generous for a loaded machine; a lookup that is waited for hangs for minutes.
      for _ in $(seq 1 200); do kill -0 $pid 2>/dev/null || break; sleep 0.05; done
      kill -0 $pid 2>/dev/null && echo "still running 10 s after SIG$signal" > problem && kill -KILL $pid
      wait $pid; echo $? > exit_code
      end=$(date +%s.%N)
      echo "$start $end" | awk "{printf \"%.2f\", \$2 - \$1}" > seconds')
}

fail() { echo "launcher exit ($1): $2"; echo "--- launcher.log"; cat "$scratch/$1/launcher.log" 2>/dev/null; exit 1; }

check_case() {
  local name=$1 dir="$scratch/$1"
  [ -f "$dir/problem" ] && fail "$name" "$(cat "$dir/problem")"
  [ "$(cat "$dir/exit_code" 2>/dev/null)" = 0 ] || fail "$name" "exit code $(cat "$dir/exit_code" 2>/dev/null)"
  grep -q "Saving & exiting..." "$dir/launcher.log" || fail "$name" "the run did not end through shutdown"
  cmp -s "$dir/original.json" "$dir/launcher.config.json" && fail "$name" "launcher.config.json was not written"
  python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); assert d["servers"][0]["name"] == "S"' \
    "$dir/launcher.config.json" || fail "$name" "launcher.config.json lost its server"
  if [ -n "${2:-}" ] && awk -v s="$(cat "$dir/seconds")" -v l="$2" 'BEGIN { exit !(s > l) }'; then
    fail "$name" "ended $(cat "$dir/seconds") s after the signal (more than $2 s)"
  fi
  echo "launcher exit ($name): ok, ended $(cat "$dir/seconds") s after the signal"
}

run_case hanging-lookup TERM hanging-lookup.test "$silent_port"
check_case hanging-lookup 2
run_case hangup HUP 127.0.0.1
check_case hangup

# The window is up, its fonts are not: the signal must not wait for them.
mkdir -p "$scratch/first-bake"
write_config 127.0.0.1 9 first-bake
cp "$scratch/first-bake/launcher.config.json" "$scratch/first-bake/original.json"
(cd "$scratch/first-bake" && launcher="$launcher" xvfb-run -a -s "-screen 0 1280x720x24" bash -c '
  CARVELL_SLOW_FIRST_BAKE_MS=60000 "$launcher" > launcher.log 2>&1 & pid=$!
  for _ in $(seq 1 400); do
    xdotool search --name "^Carvell Online Launcher$" > /dev/null 2>&1 && break
    sleep 0.05
  done
  xdotool search --name "^Carvell Online Launcher$" > /dev/null 2>&1 || echo "the window never opened" > problem
  kill -TERM $pid
  for _ in $(seq 1 400); do kill -0 $pid 2>/dev/null || break; sleep 0.05; done
  kill -0 $pid 2>/dev/null && echo "still running 20 s after SIGTERM: it waited for the fonts" > problem && kill -KILL $pid
  wait $pid; echo $? > exit_code')
dir="$scratch/first-bake"
[ -f "$dir/problem" ] && fail first-bake "$(cat "$dir/problem")"
[ "$(cat "$dir/exit_code" 2>/dev/null)" = 0 ] || fail first-bake "exit code $(cat "$dir/exit_code" 2>/dev/null)"
cmp -s "$dir/original.json" "$dir/launcher.config.json" || fail first-bake "launcher.config.json was written"
grep -q "Reading config file..." "$dir/launcher.log" && fail first-bake "the list was read after the signal"
echo "launcher exit (first-bake): ok"

mkdir -p "$scratch/long-load"
python3 -c 'import sys
servers = ",".join("{\"name\":\"S%d\",\"ip\":\"127.%d.%d.%d\",\"port\":\"17017\"}" % (i, i >> 16 & 255, i >> 8 & 255, i & 255) for i in range(200000))
open(sys.argv[1], "w").write("{\"directories\":{\"game\":{\"path\":\"\"},\"steam\":{\"path\":\"\"}},\"servers\":[" + servers + "],\"version\":\"1.0.0\"}")' \
  "$scratch/long-load/launcher.config.json"
cp "$scratch/long-load/launcher.config.json" "$scratch/long-load/original.json"
(cd "$scratch/long-load" && launcher="$launcher" xvfb-run -a -s "-screen 0 1280x720x24" bash -c '
  "$launcher" > launcher.log 2>&1 & pid=$!
  for _ in $(seq 1 1200); do grep -q "Loading servers from config..." launcher.log 2>/dev/null && break; sleep 0.02; done
  kill -TERM $pid
  for _ in $(seq 1 1200); do kill -0 $pid 2>/dev/null || break; sleep 0.05; done
  kill -0 $pid 2>/dev/null && echo "still running 60 s after SIGTERM" > problem && kill -KILL $pid
  wait $pid; echo $? > exit_code')
dir="$scratch/long-load"
[ -f "$dir/problem" ] && fail long-load "$(cat "$dir/problem")"
[ "$(cat "$dir/exit_code" 2>/dev/null)" = 0 ] || fail long-load "exit code $(cat "$dir/exit_code" 2>/dev/null)"
if grep -q "Entering main render loop..." "$dir/launcher.log"; then
  echo "launcher exit (long-load): the list was read before the signal landed; nothing to check here"
else
  cmp -s "$dir/original.json" "$dir/launcher.config.json" || fail long-load "launcher.config.json was written"
  echo "launcher exit (long-load): ok, after $(grep -c "from config" "$dir/launcher.log") of 200000 servers"
fi

mkdir -p "$scratch/big-ini"
write_config 127.0.0.1 9 big-ini
python3 -c 'import sys
with open(sys.argv[1], "w") as f:
    for i in range(40000): f.write("[Window][W%d]\nPos=0,0\nSize=10,10\n\n" % i)' "$scratch/big-ini/imgui.ini"
cp "$scratch/big-ini/imgui.ini" "$scratch/big-ini/original.ini"
(cd "$scratch/big-ini" && launcher="$launcher" xvfb-run -a -s "-screen 0 1280x720x24" bash -c '
  "$launcher" > launcher.log 2>&1 & pid=$!
  for _ in $(seq 1 400); do grep -q "Entering main render loop..." launcher.log 2>/dev/null && break; sleep 0.05; done
  sleep 0.5
  kill -TERM $pid; wait $pid; echo $? > exit_code')
dir="$scratch/big-ini"
[ "$(cat "$dir/exit_code" 2>/dev/null)" = 0 ] || fail big-ini "exit code $(cat "$dir/exit_code" 2>/dev/null)"
cmp -s "$dir/original.ini" "$dir/imgui.ini.too-large" || fail big-ini "imgui.ini was not set aside whole"
[ "$(stat -c %s "$dir/imgui.ini" 2>/dev/null || echo 0)" -lt 65536 ] || fail big-ini "imgui.ini was written back large"
grep -q "imgui.ini held .* bytes, more than window settings take" "$dir/launcher.log" || fail big-ini "the log does not say it was set aside"
echo "launcher exit (big-ini): ok"
