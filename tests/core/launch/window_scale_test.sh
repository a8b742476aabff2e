#!/usr/bin/env bash
# The real launcher under Xvfb at 96, 134, 144 and 192 dpi (the X resource Xft.dpi, which
# GLFW reads for the content scale): the window opens at 1280x720 screen units, that is
# 1280x720, 1920x1080 (134 dpi rounds to the scale 1.5) and 2560x1440 pixels, and the
# smallest size it can be given, 800x600 screen units, scales the same way.
# With "wine", the Windows launcher under Wine, whose dpi is the registry's LogPixels
# (WINEPREFIX as scripts/windows sets it); Wine gives no size hints to check there.
# usage: window_scale_test.sh LAUNCHER [wine]
set -euo pipefail
launcher=$(realpath "$1") runner=${2:-native}
export runner WINEDEBUG=-all
scratch=$(mktemp -d /tmp/carvell-scale.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
export XDG_DATA_HOME="$scratch/data"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

problems=()
# dpi, window width and height, smallest width and height, in pixels
for case in "96 1280 720 800 600" "134 1920 1080 1200 900" "144 1920 1080 1200 900" "192 2560 1440 1600 1200"; do
  read -r dpi width height min_width min_height <<< "$case"
  dir="$scratch/$dpi"
  mkdir -p "$dir"
  printf '{"directories":{"game":{"path":""},"steam":{"path":""}},"servers":[],"settings":{"fullscreen":false,"skip_intro":true},"version":"1.0.0"}' \
    > "$dir/launcher.config.json"
  (cd "$dir" && dpi=$dpi launcher="$launcher" xvfb-run -a -s "-screen 0 3840x2160x24 -noreset" bash -c '
    # -noreset: without it the server clears the resource once xprop disconnects.
    xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "$(printf "Xft.dpi:\t%s\n" "$dpi")"
    if [ "$runner" = wine ]; then
      wine reg add "HKCU\\Control Panel\\Desktop" /v LogPixels /t REG_DWORD /d "$dpi" /f > /dev/null 2>&1
      wine "$launcher" > launcher.log 2>&1 & pid=$!
    else
      "$launcher" > launcher.log 2>&1 & pid=$!
    fi
    for _ in $(seq 1 400); do grep -q "Entering main render loop..." launcher.log 2>/dev/null && break; sleep 0.05; done
    window=""
    for _ in $(seq 1 100); do
      window=$(xdotool search --name "^Carvell Online Launcher$" 2>/dev/null | head -n 1) || true
      [ -n "$window" ] && break
      sleep 0.05
    done
    if [ -n "$window" ]; then
      sleep 0.3  # a frame or two, so a later resize would show
      xwininfo -id "$window" > window.txt
      xprop -id "$window" WM_NORMAL_HINTS > hints.txt
    fi
    if [ "$runner" = wine ]; then
      wine taskkill /IM "$(basename "$launcher")" > /dev/null 2>&1
      wine reg add "HKCU\\Control Panel\\Desktop" /v LogPixels /t REG_DWORD /d 96 /f > /dev/null 2>&1
      wineserver -k 2>/dev/null || true
    else
      kill -TERM $pid
    fi
    wait $pid; echo $? > exit_code') || true

  log() { echo "--- launcher.log at $dpi dpi"; cat "$dir/launcher.log" 2>/dev/null; }
  if [ ! -s "$dir/window.txt" ]; then
    problems+=("$dpi dpi: no launcher window appeared"); log; continue
  fi
  got_width=$(sed -n 's/^ *Width: *//p' "$dir/window.txt")
  got_height=$(sed -n 's/^ *Height: *//p' "$dir/window.txt")
  [ "$got_width x $got_height" = "$width x $height" ] ||
    problems+=("$dpi dpi: the window is ${got_width}x${got_height} pixels, not ${width}x${height}")
  [ "$runner" = wine ] || grep -q "minimum size: $min_width by $min_height" "$dir/hints.txt" ||
    problems+=("$dpi dpi: the smallest size is not ${min_width}x${min_height}: $(grep -i minimum "$dir/hints.txt" | xargs)")
  [ "$runner" = wine ] || [ "$(cat "$dir/exit_code" 2>/dev/null)" = 0 ] ||
    { problems+=("$dpi dpi: the launcher did not exit with 0"); log; }
  echo "window scale: $dpi dpi, window ${got_width}x${got_height}"
done

if [ "${#problems[@]}" -gt 0 ]; then
  printf 'window scale: %s\n' "${problems[@]}"
  exit 1
fi
echo "window scale: ok"
