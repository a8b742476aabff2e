#!/usr/bin/env bash
# Checks that a Linux program needs from the system only what every desktop distribution
# has: the C library (glibc 2.34 or older symbol versions), OpenGL and the X11 client
# libraries; and that no C++ runtime, GLFW, wolfSSL, spdlog, fmt or stb is left to it.
# usage: check_libs.sh PROGRAM
set -euo pipefail
program=$1
max_glibc=2.34
mapfile -t allowed_libraries < "$(dirname "$0")/allowed_libraries.txt"
failed=0
fail() { echo "check_libs: $*"; failed=1; }

needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "needed: $(echo $needed)"
for lib in $needed; do
  printf '%s\n' "${allowed_libraries[@]}" | grep -qxF "$lib" || fail "needs $lib, which is not on the allowed list"
done
interp=$(readelf -p .interp "$program" 2>/dev/null | sed -n 's/.*\] *//p' | tail -n 1)
[ "$interp" = /lib64/ld-linux-x86-64.so.2 ] || fail "unexpected program interpreter: $interp"

# Every versioned symbol the program takes from the system.
versions=$(objdump -T "$program" | grep -o '([A-Z_]*[0-9.]*)' | tr -d '()' | sort -u)
echo "symbol versions: $(echo $versions)"
for v in $versions; do
  case $v in
    GLIBC_PRIVATE) fail "uses private glibc symbols" ;;
    GLIBC_*)
      newest=$(printf '%s\n%s\n' "${v#GLIBC_}" "$max_glibc" | sort -V | tail -n 1)
      if [ "$newest" != "$max_glibc" ]; then
        fail "needs $v (newer than GLIBC_$max_glibc): $(objdump -T "$program" | grep -F "($v)" | awk '{print $NF}' | tr '\n' ' ')"
      fi ;;
    *) fail "needs a symbol version of another library: $v" ;;
  esac
done
[ "$failed" -eq 0 ] && echo "check_libs: $program needs only the C library, OpenGL and X11 (glibc <= $max_glibc)"
exit $failed
