# The icon decoders for the Windows build and the static Linux package: zlib, libpng and
# libjpeg-turbo, from Debian 12's sources, built static into DEPS/prefix.
# (The development build on Linux links Debian's libpng16 and libjpeg62-turbo packages.)

# usage: fetch_icon_codec_sources SRC_DIR LOG_FILE
fetch_icon_codec_sources() {
  local src=$1 log=$2
  mkdir -p "$src"
  if [ ! -d "$src/zlib-1.2.13.dfsg" ] || [ ! -d "$src/libpng1.6-1.6.39" ] || [ ! -d "$src/libjpeg-turbo-2.1.5" ]; then
    (cd "$src" && apt-get source -q zlib=1:1.2.13.dfsg-1 libpng1.6=1.6.39-2+deb12u5 libjpeg-turbo=1:2.1.5-2 > "$log" 2>&1)
  fi
}

# usage: build_icon_codecs SRC_DIR DEPS_DIR C_COMPILER AR [cmake arguments for both libraries...]
# ICON_CODEC_CFLAGS, when set, goes to zlib's compile lines (pass the same as CMAKE_C_FLAGS).
# Leaves DEPS/prefix/lib/{libz,libpng16,libjpeg}.a and their headers in DEPS/prefix/include.
build_icon_codecs() {
  local src=$1 deps=$2 cc=$3 ar=$4
  shift 4
  local prefix="$deps/prefix" zsrc="$src/zlib-1.2.13.dfsg" f
  mkdir -p "$prefix/lib" "$prefix/include" "$deps/zlib"
  # zlib: only the parts libpng uses, compiled directly (its own build would rename files in the source tree).
  for f in adler32 compress crc32 deflate infback inffast inflate inftrees trees uncompr zutil; do
    # shellcheck disable=SC2086
    "$cc" -O2 -fPIC ${ICON_CODEC_CFLAGS:-} -c "$zsrc/$f.c" -o "$deps/zlib/$f.o" || return 1
  done
  rm -f "$prefix/lib/libz.a"
  "$ar" rcs "$prefix/lib/libz.a" "$deps/zlib"/*.o || return 1
  cp "$zsrc/zlib.h" "$zsrc/zconf.h" "$prefix/include/"

  cmake -S "$src/libpng1.6-1.6.39" -B "$deps/libpng" -DCMAKE_BUILD_TYPE=Release -DPNG_SHARED=OFF -DPNG_STATIC=ON \
    -DPNG_EXECUTABLES=OFF -DPNG_TESTS=OFF -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib "$@" || return 1
  cmake --build "$deps/libpng" -j "$(nproc)" --target install || return 1

  # libjpeg-turbo without its SIMD parts (they need nasm); icons are small.
  cmake -S "$src/libjpeg-turbo-2.1.5" -B "$deps/libjpeg" -DCMAKE_BUILD_TYPE=Release -DENABLE_SHARED=OFF \
    -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF -DCMAKE_INSTALL_PREFIX="$prefix" "$@" || return 1
  cmake --build "$deps/libjpeg" -j "$(nproc)" --target jpeg-static || return 1
  cp "$deps/libjpeg/libjpeg.a" "$prefix/lib/libjpeg.a"
  cp "$deps/libjpeg/jconfig.h" "$src/libjpeg-turbo-2.1.5/jpeglib.h" "$src/libjpeg-turbo-2.1.5/jmorecfg.h" \
    "$src/libjpeg-turbo-2.1.5/jerror.h" "$prefix/include/"
}
