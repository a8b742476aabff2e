#!/usr/bin/env bash
# The Linux tarball as a player gets it: the launcher's libraries, the menu entry and
# icons, then under Xvfb with a scratch HOME (its path has a space): install.sh, a start
# through the installed script from an unrelated folder, a stop by SIGTERM, the
# per-user folder's contents, nothing left anywhere else, and --uninstall.
# usage: package_test.sh TARBALL
set -euo pipefail
tarball=$(readlink -f "$1")
here="$(cd "$(dirname "$0")" && pwd)"
scratch=$(mktemp -d /tmp/carvell-package.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "package test: $*"; exit 1; }

tar -C "$scratch" -xzf "$tarball"
unpacked="$scratch/carvell-online-linux-x64"
for f in carvell_launcher carvell-online install.sh; do
  [ -x "$unpacked/$f" ] || fail "$f is missing from the tarball or not executable"
done

echo "--- libraries"
bash "$here/check_libs.sh" "$unpacked/carvell_launcher"
if [ "$(id -u)" = 0 ]; then
  bash "$here/isolated_load.sh" "$unpacked/carvell_launcher"
else
  echo "isolated load: skipped (chroot needs root)"
fi

echo "--- menu entry and icons"
desktop-file-validate "$unpacked/carvell-online.desktop" || fail "the desktop entry does not validate"
/usr/bin/python3 - "$unpacked/icons/hicolor" <<'PY' || fail "the icons are not as they should be"
import sys
from PIL import Image
for n in (48, 128, 256):
    im = Image.open(f"{sys.argv[1]}/{n}x{n}/apps/carvell-online.png")
    assert im.format == "PNG" and im.size == (n, n) and im.mode == "RGBA", (n, im.format, im.size, im.mode)
    assert im.getpixel((0, 0))[3] < 16 and im.getpixel((n // 2, n // 2))[3] == 255, "rounded corners, opaque middle"
PY

# A player's HOME: another program's menu entry already in place, no ~/.local/bin yet.
home="$scratch/home dir"
mkdir -p "$home/.local/share/applications" "$home/Documents"
echo "[Desktop Entry]" > "$home/.local/share/applications/other.desktop"
echo "notes" > "$home/Documents/notes.txt"
export HOME="$home"
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_STATE_HOME
# Mesa's shader cache belongs to the system's GL driver, not to the package.
export MESA_SHADER_CACHE_DISABLE=true
data="$home/.local/share/carvell-online"

tree() { (cd "$home" && find . -mindepth 1 \( -type f -printf '%p %y %s\n' \) -o \( -printf '%p %y\n' \) | LC_ALL=C sort); }
tree > "$scratch/before"

echo "--- install"
"$unpacked/install.sh"
installed=(".local/bin/carvell-online" ".local/lib/carvell-online/carvell_launcher"
           ".local/share/applications/carvell-online.desktop"
           ".local/share/icons/hicolor/48x48/apps/carvell-online.png"
           ".local/share/icons/hicolor/128x128/apps/carvell-online.png"
           ".local/share/icons/hicolor/256x256/apps/carvell-online.png")
for f in "${installed[@]}"; do [ -f "$home/$f" ] || fail "install.sh did not install ~/$f"; done
entry="$home/.local/share/applications/carvell-online.desktop"
desktop-file-validate "$entry" || fail "the installed desktop entry does not validate"
grep -qxF "Exec=\"$home/.local/bin/carvell-online\" %u" "$entry" || fail "Exec does not name the installed script with the link: $(grep ^Exec= "$entry")"
grep -qxF "MimeType=x-scheme-handler/carvell;" "$entry" || fail "the entry does not take carvell:// links"
# xdg-utils 1.1.3 splits its data folders at spaces (HOME here has one): its lookups go
# through a link to the same folder whose path has none.
share_alias="$scratch/share"
ln -s "$home/.local/share" "$share_alias"
handler=$(XDG_DATA_HOME="$share_alias" xdg-mime query default x-scheme-handler/carvell)
[ "$handler" = carvell-online.desktop ] || fail "carvell:// links open '$handler', not the launcher's entry"
tree > "$scratch/installed"

echo "--- start from the menu's point of view: no terminal, some other folder"
elsewhere="$scratch/elsewhere"
mkdir -p "$elsewhere"
# What GLib caches belongs to the desktop, not to the package.
export script="$home/.local/bin/carvell-online" data cache="$scratch/cache"
(cd "$elsewhere" && xvfb-run -a -s "-screen 0 1280x720x24" bash -c '
  "$script" < /dev/null > /dev/null 2>&1 & pid=$!
  for _ in $(seq 1 300); do
    grep -q "Entering main render loop..." "$data/launcher.log" 2>/dev/null && break
    sleep 0.1
  done
  # A link clicked elsewhere: the desktop (GLib, as GNOME and most desktops) starts the
  # entry from this unrelated folder,
  # whose launcher hands the link to the one open on the same list.
  XDG_CACHE_HOME="$cache" gio open "carvell://join/127.0.0.1:17020?name=From%20a%20chat" < /dev/null > /dev/null 2>&1 & opener=$!
  for _ in $(seq 1 300); do
    grep -q "Join link for 127.0.0.1:17020 shown" "$data/launcher.log" 2>/dev/null && break
    sleep 0.1
  done
  wait $opener || true
  sleep 0.3
  kill -TERM $pid
  wait $pid; echo "$?" > "$data/../exit_code"')
code=$(cat "$home/.local/share/exit_code" 2>/dev/null); rm -f "$home/.local/share/exit_code"
[ -f "$data/launcher.log" ] || fail "no launcher.log in $data"
[ "$code" = 0 ] || { cat "$data/launcher.log"; fail "the launcher did not exit with 0 (got $code)"; }
grep -q "Saving & exiting..." "$data/launcher.log" || { cat "$data/launcher.log"; fail "the run did not end through shutdown"; }
grep -q "Join link for 127.0.0.1:17020 shown" "$data/launcher.log" || { cat "$data/launcher.log"; fail "a carvell:// link opened by the desktop did not reach the running launcher"; }
echo "per-user folder: $(ls -A "$data" | tr '\n' ' ')"
[ -f "$data/launcher.config.json" ] || fail "launcher.config.json was not written into $data"
[ -f "$data/imgui.ini" ] || fail "imgui.ini was not written into $data"
/usr/bin/python3 -c 'import json,sys; json.load(open(sys.argv[1]))["servers"]' "$data/launcher.config.json" \
  || fail "launcher.config.json in $data is not the launcher's document"
[ -z "$(ls -A "$elsewhere")" ] || fail "the run wrote into the folder it was started from: $(ls -A "$elsewhere")"

echo "--- nothing written outside the per-user folder"
tree | grep -v "^\./\.local/share/carvell-online[ /]" > "$scratch/after_run"
diff "$scratch/installed" "$scratch/after_run" || fail "the run changed HOME outside $data"

echo "--- from the unpacked folder: XDG_DATA_HOME moves the per-user folder; a broken list is caught (C++ exceptions work) and kept"
mkdir -p "$scratch/xdg/carvell-online"
printf '{ "servers": [ broken' > "$scratch/xdg/carvell-online/launcher.config.json"
XDG_DATA_HOME="$scratch/xdg" xvfb-run -a bash -c '"$0" < /dev/null > /dev/null 2>&1 & pid=$!
  for _ in $(seq 1 300); do grep -q "Entering main render loop..." "$1/launcher.log" 2>/dev/null && break; sleep 0.1; done
  kill -TERM $pid; wait $pid' "$unpacked/carvell-online" "$scratch/xdg/carvell-online"
grep -q "Entering main render loop..." "$scratch/xdg/carvell-online/launcher.log" \
  || { cat "$scratch/xdg/carvell-online/launcher.log"; fail "XDG_DATA_HOME was not followed, or the broken list stopped the launcher"; }
[ "$(cat "$scratch/xdg/carvell-online/launcher.config.json")" = '{ "servers": [ broken' ] \
  || fail "the player's broken list was overwritten"

echo "--- uninstall"
"$unpacked/install.sh" --uninstall
[ -f "$data/launcher.config.json" ] || fail "--uninstall removed the player's list"
tree | grep -v "^\./\.local/share/carvell-online[ /]" > "$scratch/after_uninstall"
# What stays beyond the first tree: the per-user folder and the folders leading to it.
grep -v '^\./\.local \|^\./\.local/share ' "$scratch/after_uninstall" > "$scratch/after_uninstall.trimmed" || true
grep -v '^\./\.local \|^\./\.local/share ' "$scratch/before" > "$scratch/before.trimmed" || true
diff "$scratch/before.trimmed" "$scratch/after_uninstall.trimmed" || fail "--uninstall did not remove exactly what install.sh added"
"$unpacked/install.sh" --uninstall > /dev/null 2>&1 && fail "a second --uninstall should say nothing is installed"
echo "package test: passed"
