#!/usr/bin/env bash
# The licence notices of the packages: the list in packaging/notices is consistent with
# its texts, and each package given (the Linux tarball, the Windows zip) holds exactly
# the notices the list names for it and for the programs it carries, with nothing
# pointing to files a player's machine does not have.
# usage: notices_test.sh [PACKAGE...]   (.tar.gz or .zip; the list alone without any)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
tool="$here/../../packaging/notices/notices.py"
scratch=$(mktemp -d /tmp/carvell-notices.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "notices test: $*"; exit 1; }

/usr/bin/python3 "$tool" lint || fail "the list and its texts disagree"

# The check itself must notice a text missing, one too many and a stray pointer.
mkdir -p "$scratch/self/prog"
printf 'plain program' > "$scratch/self/prog/p"
/usr/bin/python3 "$tool" stage linux "$scratch/self" "$scratch/self/prog/p"
/usr/bin/python3 "$tool" check linux "$scratch/self" "$scratch/self/prog/p" > /dev/null || fail "a fresh staging does not pass"
! /usr/bin/python3 "$tool" check windows "$scratch/self" "$scratch/self/prog/p" > /dev/null \
  || fail "the Windows runtime notices are not required of a Windows package"
rm "$scratch/self/licenses/GLFW.txt"
! /usr/bin/python3 "$tool" check linux "$scratch/self" "$scratch/self/prog/p" > /dev/null || fail "a missing text passes"
# A library compiled in only sometimes: its notice follows the program's contents.
printf 'plain program, libpng version 1.6.39' > "$scratch/self/prog/q"
rm -rf "$scratch/self/licenses"
/usr/bin/python3 "$tool" stage linux "$scratch/self" "$scratch/self/prog/p"
! /usr/bin/python3 "$tool" check linux "$scratch/self" "$scratch/self/prog/q" > /dev/null \
  || fail "a program holding libpng passes without its notice"
echo "/usr/share/common-licenses/GPL-3" >> "$scratch/self/licenses/NOTICE.txt"
! /usr/bin/python3 "$tool" check linux "$scratch/self" "$scratch/self/prog/p" > /dev/null \
  || fail "a pointer to /usr/share/common-licenses passes"

for package in "$@"; do
  package=$(readlink -f "$package")
  out="$scratch/$(basename "$package")"
  mkdir -p "$out"
  case $package in
    *.tar.gz) tar -C "$out" -xzf "$package"; platform=linux ;;
    *.zip) (cd "$out" && unzip -q "$package"); platform=windows ;;
    *) fail "unknown package kind: $package" ;;
  esac
  dir=$(find "$out" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  mapfile -t programs < <(find "$dir" -maxdepth 1 -type f \( -name '*.exe' -o -name carvell_launcher \))
  [ "${#programs[@]}" -gt 0 ] || fail "no program in $package"
  /usr/bin/python3 "$tool" check "$platform" "$dir" "${programs[@]}" || fail "$(basename "$package") does not carry its notices"
  if grep -rl "/usr/share/common-licenses" "$dir" --include='*.txt' --include='*.md' 2>/dev/null | grep -q .; then
    fail "$(basename "$package") points to /usr/share/common-licenses"
  fi
done
echo "notices test: passed"
