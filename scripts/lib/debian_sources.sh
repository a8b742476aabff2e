# Debian's sources of the libraries the builds compile themselves, fetched once into
# third_party/cache/src (deb-src is enabled by scripts/setup, Debian 13's in a sources file
# of its own). Every build compiles Dear ImGui (32-bit characters) and GLFW 3.4, both from
# Debian 13; Windows and the static Linux package also wolfSSL, FreeType, HarfBuzz,
# FriBidi and SQLite (Debian 13's). Each version is pinned: a fresh machine builds what was tested.
# usage: fetch_debian_sources SRC_DIR LOG_FILE
fetch_debian_sources() {
  local src=$1 log=$2
  mkdir -p "$src"
  : > "$log"
  local pinned=(
    "glfw3-3.4 glfw3=3.4-3"
    "imgui-1.90.1+ds imgui=1.90.1+ds-1"
    "harfbuzz-10.2.0 harfbuzz=10.2.0-1+deb13u1"
    "fribidi-1.0.8 fribidi=1.0.8-2.1"
    "wolfssl-5.5.4 wolfssl=5.5.4-2+deb12u3"
    "freetype-2.12.1+dfsg freetype=2.12.1+dfsg-5+deb12u4"
    "sqlite3-3.46.1 sqlite3=3.46.1-7+deb13u2"
  )
  local entry folder package
  for entry in "${pinned[@]}"; do
    folder=${entry%% *}
    package=${entry#* }
    [ -d "$src/$folder" ] && continue
    (cd "$src" && apt-get source -q "$package" >> "$log" 2>&1) || return 1
  done
}

# GLFW's source with the project's patches applied, in a fresh copy.
# usage: patched_glfw_source SRC_DIR DEST_DIR
patched_glfw_source() {
  local src=$1 dest=$2 root patch
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  rm -rf "$dest"
  cp -r "$src/glfw3-3.4" "$dest"
  for patch in "$root"/third_party/patches/glfw-3.4-*.patch; do
    patch -d "$dest" -p1 -s -i "$patch" || return 1
  done
}

# FreeType, static, without the optional libraries (PNG, zlib, bzip2, Brotli, HarfBuzz) and
# without gzip-compressed fonts:
# outlines and layered colour glyphs are all the launcher needs.
# usage: build_debian_freetype SRC_DIR BUILD_DIR PREFIX LOG_FILE [cmake args...]
build_debian_freetype() {
  local src=$1 build=$2 prefix=$3 log=$4
  shift 4
  # Without zlib, FreeType compiles in its own copy, whose crc32 functions are global and
  # clash with the zlib the icon decoders link: leave out gzip-compressed fonts instead.
  mkdir -p "$build-options"
  printf '#include <freetype/config/ftoption.h>\n#undef FT_CONFIG_OPTION_USE_ZLIB\n' \
    > "$build-options/carvell_ftoption.h"
  cmake -S "$src/freetype-2.12.1+dfsg" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DFT_DISABLE_ZLIB=TRUE -DFT_DISABLE_BZIP2=TRUE -DFT_DISABLE_PNG=TRUE \
    -DFT_DISABLE_HARFBUZZ=TRUE -DFT_DISABLE_BROTLI=TRUE -DCMAKE_INSTALL_PREFIX="$prefix" \
    "-DCMAKE_C_FLAGS=-I$build-options -DFT_CONFIG_OPTIONS_H=\\\"carvell_ftoption.h\\\"" "$@" > "$log" 2>&1
  cmake --build "$build" -j "$(nproc)" --target install >> "$log" 2>&1
}
