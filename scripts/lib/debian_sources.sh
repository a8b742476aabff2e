# Debian's sources of the libraries both the Windows and the static Linux builds compile
# themselves, fetched once into third_party/cache/src (deb-src is enabled by scripts/setup).
# usage: fetch_debian_sources SRC_DIR LOG_FILE
fetch_debian_sources() {
  local src=$1 log=$2
  mkdir -p "$src"
  if [ ! -d "$src/glfw3-3.3.8" ] || [ ! -d "$src/wolfssl-5.5.4" ] || [ ! -d "$src/imgui-1.86+ds" ]; then
    (cd "$src" && apt-get source -q glfw3=3.3.8-1 wolfssl imgui=1.86+ds-1 > "$log" 2>&1)
  fi
}
