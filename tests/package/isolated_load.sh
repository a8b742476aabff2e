#!/usr/bin/env bash
# Runs a Linux program in a scratch root that holds only the program and the system
# libraries it is allowed to need (copied from this machine), as on a distribution
# without Debian's library packages. With no display the launcher starts, logs that it
# has no window and ends; what matters is that the loader finds everything and main runs.
# usage: isolated_load.sh PROGRAM   (needs root for chroot)
set -euo pipefail
program=$(readlink -f "$1")
here="$(cd "$(dirname "$0")" && pwd)"
root=$(mktemp -d /tmp/carvell-isolated.XXXXXX)
trap 'rm -rf "$root"' EXIT
fail() { echo "isolated load: $*"; exit 1; }
mapfile -t allowed < "$here/allowed_libraries.txt"
chroot=$(command -v chroot) || fail "chroot is not installed"

cp "$program" "$root/carvell_launcher"
needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for lib in $needed; do
  printf '%s\n' "${allowed[@]}" | grep -qxF "$lib" || fail "$lib is not on the allowed list"
done
# The allowed libraries with what they need in turn on this system (Debian's libXdmcp
# brings libbsd, for one): "name => /path (addr)" and the loader's "/path (addr)" lines.
while read -r name path; do
  mkdir -p "$root$(dirname "$path")"
  cp -L "$path" "$root$path"
done < <(ldd "$program" | awk '$2 == "=>" { print $1, $3 } $2 != "=>" && $1 ~ /^\// { print $1, $1 }')
# The loader looks in /lib64 and the multiarch folder by default; no ld.so.cache is needed.
echo "scratch root: $(cd "$root" && find . -type f | LC_ALL=C sort | tr '\n' ' ')"

echo "--- what the loader maps inside it"
env -i "$chroot" "$root" /lib64/ld-linux-x86-64.so.2 --list /carvell_launcher | tee "$root.trace" \
  || fail "the loader could not resolve the program"
grep -q "not found" "$root.trace" && fail "a library is missing"
rm -f "$root.trace"

echo "--- a run without a display"
set +e
output=$(cd / && env -i HOME=/ "$chroot" "$root" /carvell_launcher 2>&1)
code=$?
set -e
echo "$output" | tail -n 5
echo "exit code $code"
echo "$output" | grep -q "error while loading shared libraries\|symbol lookup error\|version .* not found" \
  && fail "the loader refused the program"
[ "$code" -ne 127 ] || fail "the program could not be started"
[ -n "$output" ] || fail "the program printed nothing, so main did not run"
echo "isolated load: passed"
