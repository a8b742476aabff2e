#!/usr/bin/env bash
# The corresponding source archive: it unpacks into one folder holding the licence, the
# list of Debian source packages the builds use, and a tree that configures and builds
# the launcher on its own (outside any git checkout).
# usage: source_archive_test.sh dist/carvell-online-<version>-source.tar.gz
set -euo pipefail
archive=$(readlink -f "$1")
scratch=$(mktemp -d /tmp/carvell-source.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "source archive test: $*"; exit 1; }

tar -C "$scratch" -xzf "$archive"
name=$(basename "$archive" -source.tar.gz)
tree="$scratch/$name"
[ -d "$tree" ] || fail "the archive does not unpack into $name/"
for f in LICENSE CMakeLists.txt DEBIAN-SOURCES.txt packaging/notices/manifest.txt scripts/setup app/src/main.cpp; do
  [ -f "$tree/$f" ] || fail "$f is missing"
done
cmp -s "$tree/LICENSE" "$(dirname "$0")/../../LICENSE" || fail "LICENSE differs from the tree's"
for pkg in glfw3= wolfssl= imgui= harfbuzz= fribidi= freetype= nlohmann-json3= spdlog= fmtlib= libstb= mingw-w64=; do
  grep -q "^$pkg" "$tree/DEBIAN-SOURCES.txt" || fail "DEBIAN-SOURCES.txt does not name ${pkg%=}"
done
grep -q "codicons 0.0.45" "$tree/DEBIAN-SOURCES.txt" || fail "DEBIAN-SOURCES.txt does not name the icon font"

echo "--- building the launcher from the archive"
# The icon font (from the npm registry) and Dear ImGui's and GLFW's Debian sources come at setup; the
# tree expects them in its cache.
cache="$(dirname "$0")/../../third_party/cache"
mkdir -p "$tree/third_party/cache/src"
cp "$cache/codicon.ttf" "$tree/third_party/cache/"
for dir in imgui-1.90.1+ds glfw3-3.4; do cp -r "$cache/src/$dir" "$tree/third_party/cache/src/"; done
cmake -S "$tree" -B "$scratch/build" -DCARVELL_BUILD_TESTS=OFF -DCARVELL_BUILD_BENCH=OFF > "$scratch/configure.log" 2>&1 \
  || { tail -n 30 "$scratch/configure.log"; fail "the tree does not configure"; }
cmake --build "$scratch/build" --target carvell_launcher -j 2 > "$scratch/build.log" 2>&1 \
  || { tail -n 30 "$scratch/build.log"; fail "the launcher does not build"; }
[ -x "$scratch/build/carvell_launcher" ] || fail "no carvell_launcher was built"
echo "source archive test: passed"
