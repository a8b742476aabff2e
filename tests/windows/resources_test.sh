#!/usr/bin/env bash
# The Windows programs' resources, read from the files: an icon, a manifest (the
# launcher's: per-monitor v2 DPI awareness, long paths, supported systems, asInvoker;
# carvell_connect's: common controls 6) and version information with the project's
# version; and, for programs from a package, no symbols left.
# usage: resources_test.sh VERSION LAUNCHER.EXE CONNECT.EXE [--stripped]
set -euo pipefail
version=$1 launcher=$2 connect=$3 stripped=${4:-}
fail() { echo "resources test: $*"; exit 1; }

# Resource type ids in the .rsrc directory: 3 icon, 14 icon group, 16 version, 24 manifest.
check_program() {
  local exe=$1 name
  name=$(basename "$exe")
  local dump level1
  dump=$(x86_64-w64-mingw32-objdump -p "$exe")
  grep -q "The .rsrc Resource Directory section" <<< "$dump" || fail "$name has no resources"
  # The type table's entries: the first level of the directory.
  level1=$(sed -n '/The .rsrc Resource Directory section/,$p' <<< "$dump" | grep -E '^[0-9a-f]{3}   Entry: ID: ' \
    | sed 's/.*ID: 0x0*\([0-9a-f]*\),.*/\1/' | sort -u | tr '\n' ' ')
  for type in 3 e 10 18; do
    echo " $level1 " | grep -q " $type " || fail "$name lacks resource type 0x$type (has: $level1)"
  done
  strings -el "$exe" | grep -x "$version" > /dev/null || fail "$name's version information does not give $version"
  strings -el "$exe" | grep "FileVersion" > /dev/null || fail "$name has no FileVersion"
  strings "$exe" | grep 'level="asInvoker"' > /dev/null || fail "$name's manifest does not ask for asInvoker"
  if [ "$stripped" = --stripped ]; then
    x86_64-w64-mingw32-objdump -h "$exe" | grep "\.debug" > /dev/null && fail "$name still has debugging sections"
    [ -z "$(x86_64-w64-mingw32-nm "$exe" 2>/dev/null | head -n 1)" ] || fail "$name still has symbols"
  fi
  echo "$name: icon, icon group, version $version, manifest"
}

check_program "$launcher"
for word in PerMonitorV2 '<longPathAware' '<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"'; do
  strings "$launcher" | grep -F "$word" > /dev/null || fail "the launcher's manifest lacks $word"
done
check_program "$connect"
strings "$connect" | grep 'Microsoft.Windows.Common-Controls' > /dev/null || fail "carvell_connect does not ask for common controls 6"
echo "resources test: passed"
