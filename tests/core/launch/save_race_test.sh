#!/usr/bin/env bash
# A second launcher that starts while the first one is saving at exit never writes an older
# list over that save (Linux, under Xvfb, real launchers on one launcher.config.json). A
# preloaded shim (save_gate.c) holds the first launcher in the middle of its save, its new
# file written beside the old one, until the second one is where the case wants it:
#  notice: the second launcher finds the first one's lock, says so and ends without
#          writing;
#  waits:  the second launcher is held at its try for the lock until the first one has
#          ended, as one the system paused there would be. It takes the lock then, and
#          the list it keeps and writes at its own exit is the first one's save, not the
#          file as it was while the first one ran.
# The first launcher's save cannot be confused with anything another run would write: it
# protects the plain password of the starting file, and every protection draws a new nonce.
# usage: save_race_test.sh LAUNCHER SAVE_GATE_SO
set -euo pipefail
launcher=$(realpath "$1") gate_so=$(realpath "$2")
scratch=$(mktemp -d /tmp/carvell-save-race.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
export XDG_DATA_HOME="$scratch/data"
# A sanitizer runtime would refuse to come after the preloaded shim; leaks in the GL driver
# are not this test's business.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0:detect_leaks=0"

run_case() {
  local name=$1 dir="$scratch/$1"
  mkdir -p "$dir"
  # One compact line: the launcher writes it back indented, so a rewrite shows.
  printf '{"directories":{"game":{"path":""},"steam":{"path":""}},"servers":[{"name":"S","ip":"127.0.0.1","port":"9","account":{"username":"u","password":"plain secret"}}],"settings":{"fullscreen":false,"skip_intro":true},"version":"1.0.0"}' \
    > "$dir/launcher.config.json"
  cp "$dir/launcher.config.json" "$dir/original.json"
  (cd "$dir" && case_name="$name" launcher="$launcher" gate_so="$gate_so" \
    xvfb-run -a -s "-screen 0 1280x720x24" bash -c '
    problem() { echo "$1" >> problem; }
    # Bounded waits, generous for a loaded machine; nothing is timed.
    wait_for_line() { for _ in $(seq 1 1200); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.05; done; return 1; }
    wait_for_file() { for _ in $(seq 1 1200); do [ -e "$1" ] && return 0; sleep 0.05; done; return 1; }
    # Records the exit code of a launcher once it has ended (killed after a minute).
    wait_exit() {
      for _ in $(seq 1 1200); do kill -0 "$1" 2>/dev/null || break; sleep 0.05; done
      kill -0 "$1" 2>/dev/null && { problem "$3 launcher was still running a minute after it was asked to end"; kill -KILL "$1"; }
      wait "$1"; echo $? > "$2"
    }
    first="" second=""
    # No launcher outlives the case, whatever went wrong.
    trap "touch save-gate; for pid in \$first \$second; do kill -KILL \$pid 2>/dev/null; done" EXIT

    CARVELL_HOLD_SAVE_MARK="$PWD/save-started" CARVELL_HOLD_SAVE_GATE="$PWD/save-gate" LD_PRELOAD="$gate_so" \
      "$launcher" > first.log 2>&1 & first=$!
    wait_for_line first.log "Entering main render loop..." || { problem "the first launcher never started"; exit; }
    kill -TERM $first
    wait_for_file save-started || { problem "the first launcher never began its save"; exit; }
    # Its new file, complete (written and flushed) before the rename that is held.
    saves=(.launcher.config.json.carvell-tmp-??????)
    [ ${#saves[@]} = 1 ] && [ -f "${saves[0]}" ] && cp "${saves[0]}" first-save.json ||
      problem "no new file of the first launcher beside the old one: ${saves[*]}"

    if [ "$case_name" = notice ]; then
      "$launcher" > second.log 2>&1 & second=$!
      wait_for_line second.log "Another launcher is already using launcher.config.json" ||
        problem "the second launcher did not say it found the first"
    else
      CARVELL_WAIT_FOR_LOCK_MARK="$PWD/lock-asked" LD_PRELOAD="$gate_so" "$launcher" > second.log 2>&1 & second=$!
      wait_for_file lock-asked || problem "the second launcher never asked for the lock"
    fi

    touch save-gate
    wait_exit $first first_exit "the first"
    first=""
    if [ "$case_name" = notice ]; then
      kill -0 $second 2>/dev/null || problem "the second launcher did not stay to show its notice"
    else
      wait_for_line second.log "Entering main render loop..." ||
        problem "the second launcher did not start once the first had ended"
    fi
    kill -TERM $second 2>/dev/null
    wait_exit $second second_exit "the second"
    second=""')
}

fail() {
  echo "save race ($1): $2"
  for f in first second; do echo "--- $f.log"; cat "$scratch/$1/$f.log" 2>/dev/null; done
  exit 1
}

check_case() {
  local name=$1 second_code=$2 dir="$scratch/$1"
  [ -f "$dir/problem" ] && fail "$name" "$(cat "$dir/problem")"
  [ "$(cat "$dir/first_exit")" = 0 ] || fail "$name" "the first launcher ended with $(cat "$dir/first_exit")"
  [ "$(cat "$dir/second_exit")" = "$second_code" ] ||
    fail "$name" "the second launcher ended with $(cat "$dir/second_exit"), not $second_code"
  python3 -c '
import json, sys
password = json.load(open(sys.argv[1]))["servers"][0]["account"]["password"]
assert password and password != "plain secret", password' "$dir/first-save.json" ||
    fail "$name" "the first launcher did not save a list of its own (the password is not protected)"
  cmp -s "$dir/launcher.config.json" "$dir/first-save.json" ||
    fail "$name" "launcher.config.json is not the first launcher's save (an older list was written over it):
$(cat "$dir/launcher.config.json")
--- the first launcher's save
$(cat "$dir/first-save.json")"
  local leftovers=("$dir"/.launcher.config.json.carvell-tmp-??????)
  [ -e "${leftovers[0]}" ] && fail "$name" "a save left $(basename "${leftovers[0]}") behind"
  echo "save race ($name): ok"
}

run_case notice
check_case notice 1
grep -q "Saving & exiting..." "$scratch/notice/second.log" && fail notice "the second launcher went through the save at exit"

run_case waits
check_case waits 0
grep -q "Saving & exiting..." "$scratch/waits/second.log" || fail waits "the second launcher did not save at its exit"
exit 0
