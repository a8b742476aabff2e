#!/bin/sh
# Installs the Carvell Online launcher for the current user, no root needed:
#   ~/.local/bin/carvell-online                     start-up script (menu entry, Steam, terminal)
#   ~/.local/lib/carvell-online/                    the launcher program and its licences
#   ${XDG_DATA_HOME:-~/.local/share}/applications/  the menu entry
#   ${XDG_DATA_HOME:-~/.local/share}/icons/hicolor/ the icon at 48, 128 and 256 px
#   ${XDG_CONFIG_HOME:-~/.config}/mimeapps.list     join links (carvell://) open in the launcher
#                                                   (through xdg-mime, when it is there)
# ./install.sh --uninstall removes exactly what was installed (the folders it created
# too, when empty) and keeps the player's data in ${XDG_DATA_HOME:-~/.local/share}/carvell-online.
set -eu

here=$(dirname "$(readlink -f "$0")")
: "${HOME:?HOME is not set}"
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
bin_dir="$HOME/.local/bin"
lib_dir="$HOME/.local/lib/carvell-online"
apps_dir="$data_home/applications"
icons_dir="$data_home/icons/hicolor"
config_home=${XDG_CONFIG_HOME:-$HOME/.config}
scheme=x-scheme-handler/carvell
manifest="$lib_dir/installed-files"
sizes="48 128 256"

# Folders are made one level at a time, so the manifest names each one this run created.
make_dir() {
  [ -d "$1" ] && return 0
  make_dir "$(dirname "$1")"
  mkdir "$1"
  echo "dir $1" >> "$new_manifest"
}

put_file() { # SOURCE DEST MODE
  make_dir "$(dirname "$2")"
  cp "$1" "$2.tmp.$$" && chmod "$3" "$2.tmp.$$" && mv -f "$2.tmp.$$" "$2"
  echo "file $2" >> "$new_manifest"
}

# Exec takes a quoted argument: \ " ` $ are escaped for the quoting, then \ again for
# the string; % is doubled. A path that needs no quoting stays bare: xdg-open without a
# desktop environment reads the program as the line's first word, quotes and all.
desktop_exec_arg() {
  case $1 in
    *[!A-Za-z0-9/._+-]*) ;;
    *) printf '%s' "$1"; return 0 ;;
  esac
  printf '"%s"' "$(printf '%s' "$1" | sed -e 's/\\/\\\\\\\\/g' -e 's/["`$]/\\\\&/g' -e 's/%/%%/g')"
}

write_desktop_entry() { # DEST
  script="$bin_dir/carvell-online"
  exec_arg=$(desktop_exec_arg "$script")
  make_dir "$(dirname "$1")"
  sed -e '/^TryExec=/d' -e "s|^Exec=.*|Exec=$(printf '%s' "$exec_arg" | sed 's/[|&\\]/\\&/g') %u|" \
    "$here/carvell-online.desktop" > "$1.tmp.$$"
  chmod 644 "$1.tmp.$$" && mv -f "$1.tmp.$$" "$1"
  echo "file $1" >> "$new_manifest"
}

# carvell:// links open the menu entry's program. The association lives in the user's
# mimeapps.list, shared with other programs: uninstalling takes out only its own line,
# and the file (and folder) only when this install made them and nothing else is left.
register_scheme() {
  if ! command -v xdg-mime > /dev/null 2>&1; then
    echo "install.sh: xdg-mime is missing (xdg-utils): carvell:// links will not open the launcher" >&2
    return 0
  fi
  make_dir "$config_home"
  [ -e "$config_home/mimeapps.list" ] || echo "mimeapps $config_home/mimeapps.list" >> "$new_manifest"
  XDG_CONFIG_HOME="$config_home" xdg-mime default carvell-online.desktop "$scheme" ||
    echo "install.sh: xdg-mime could not register carvell:// links" >&2
}

unregister_scheme() {
  list="$config_home/mimeapps.list"
  [ -f "$list" ] || return 0
  grep -v "^$scheme=carvell-online.desktop;*\$" "$list" > "$list.tmp.$$" || true
  # A list made by the install that now holds no association but its headers goes.
  if grep -qx "mimeapps $list" "$manifest" && ! grep -qv '^\[.*\]$\|^$' "$list.tmp.$$"; then
    rm -f "$list" "$list.tmp.$$"
  else
    cat "$list.tmp.$$" > "$list" && rm -f "$list.tmp.$$"
  fi
}

install_all() {
  for f in carvell_launcher carvell-online carvell-online.desktop; do
    [ -f "$here/$f" ] || { echo "install.sh: $f is missing beside install.sh" >&2; exit 1; }
  done
  new_manifest=$(mktemp)
  # A second install keeps the record of the folders the first one made.
  [ -f "$manifest" ] && grep '^dir ' "$manifest" >> "$new_manifest" || true
  put_file "$here/carvell_launcher" "$lib_dir/carvell_launcher" 755
  for f in "$here"/licenses/*; do
    [ -f "$f" ] && put_file "$f" "$lib_dir/licenses/$(basename "$f")" 644
  done
  put_file "$here/carvell-online" "$bin_dir/carvell-online" 755
  for n in $sizes; do
    put_file "$here/icons/hicolor/${n}x$n/apps/carvell-online.png" "$icons_dir/${n}x$n/apps/carvell-online.png" 644
  done
  write_desktop_entry "$apps_dir/carvell-online.desktop"
  # A second install keeps the note that the first one made the list.
  [ -f "$manifest" ] && grep '^mimeapps ' "$manifest" >> "$new_manifest" || true
  register_scheme
  sort -u "$new_manifest" | grep -v '^file ' > "$new_manifest.dirs" || true
  { cat "$new_manifest.dirs"; grep '^file ' "$new_manifest" | sort -u; } > "$new_manifest.all"
  rm -f "$manifest.tmp"
  cp "$new_manifest.all" "$manifest.tmp" && mv -f "$manifest.tmp" "$manifest"
  rm -f "$new_manifest" "$new_manifest.dirs" "$new_manifest.all"
  echo "Installed Carvell Online: find it in your menu under Games, or run $bin_dir/carvell-online"
  echo "Your server list and logs live in $data_home/carvell-online"
}

uninstall_all() {
  if [ ! -f "$manifest" ]; then
    echo "install.sh: Carvell Online is not installed for this user (no $manifest)" >&2
    exit 1
  fi
  dirs=$(sed -n 's/^dir //p' "$manifest")
  unregister_scheme
  while IFS= read -r line; do
    case $line in file\ *) rm -f "${line#file }" ;; esac
  done < "$manifest"
  rm -f "$manifest"
  # Deepest folders first; a folder that holds anything else stays.
  printf '%s\n' "$dirs" | awk 'NF { print length($0) "\t" $0 }' | sort -rn | cut -f2- |
    while IFS= read -r d; do rmdir "$d" 2>/dev/null || true; done
  echo "Removed Carvell Online. Your data stays in $data_home/carvell-online"
}

case "${1:-}" in
  "") install_all ;;
  --uninstall) uninstall_all ;;
  *) echo "usage: $0 [--uninstall]" >&2; exit 2 ;;
esac
