#!/usr/bin/env bash
# A window manager that died leaves its check window named on the X root
# (_NET_SUPPORTING_WM_CHECK). The launcher must still open its window there, rather than
# abort before the player sees anything.
# usage: stale_window_manager_test.sh LAUNCHER
set -euo pipefail
launcher=$(realpath "$1")
command -v openbox > /dev/null || { echo "stale window manager: openbox is not installed"; exit 1; }
scratch=$(mktemp -d /tmp/carvell-stale-wm.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
export XDG_DATA_HOME="$scratch/data" launcher
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
printf '{"directories":{"game":{"path":""},"steam":{"path":""}},"servers":[],"settings":{"fullscreen":false,"skip_intro":true},"version":"1.0.0"}' \
  > "$scratch/launcher.config.json"

(cd "$scratch" && xvfb-run -a -s "-screen 0 1600x900x24 -noreset" bash -c '
  openbox > openbox.log 2>&1 & wm=$!
  for _ in $(seq 1 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.05
  done
  kill -KILL $wm; wait $wm 2>/dev/null || true
  xprop -root _NET_SUPPORTING_WM_CHECK > wm_check.txt 2>&1 || true
  "$launcher" > launcher.log 2>&1 & pid=$!
  window=""
  for _ in $(seq 1 200); do
    window=$(xdotool search --name "^Carvell Online Launcher$" 2>/dev/null | head -n 1) || true
    [ -n "$window" ] && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.05
  done
  [ -n "$window" ] && echo "$window" > window.txt
  kill -TERM $pid 2>/dev/null || true
  wait $pid; echo $? > exit_code') || true

fail() {
  echo "stale window manager: $1"
  echo "--- root's window-manager check: $(cat "$scratch/wm_check.txt" 2>/dev/null)"
  echo "--- launcher.log"; cat "$scratch/launcher.log" 2>/dev/null
  exit 1
}
grep -q "window id" "$scratch/wm_check.txt" || fail "openbox left no check window to go stale"
[ -s "$scratch/window.txt" ] || fail "no launcher window appeared"
[ "$(cat "$scratch/exit_code")" = 0 ] || fail "the launcher exited with $(cat "$scratch/exit_code")"
echo "stale window manager: ok (window $(cat "$scratch/window.txt"))"
