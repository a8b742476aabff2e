# Debian's sources of the libraries the builds compile themselves, fetched once into
# third_party/cache/src (deb-src is enabled by scripts/setup). Every build compiles Dear
# ImGui (32-bit characters); Windows and the static Linux package also GLFW, wolfSSL and
# FreeType.
# usage: fetch_debian_sources SRC_DIR LOG_FILE
fetch_debian_sources() {
  local src=$1 log=$2
  mkdir -p "$src"
  if [ ! -d "$src/glfw3-3.3.8" ] || [ ! -d "$src/wolfssl-5.5.4" ] || [ ! -d "$src/imgui-1.86+ds" ] \
     || [ ! -d "$src/freetype-2.12.1+dfsg" ]; then
    (cd "$src" && apt-get source -q glfw3=3.3.8-1 wolfssl imgui=1.86+ds-1 freetype=2.12.1+dfsg-5+deb12u4 > "$log" 2>&1)
  fi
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
