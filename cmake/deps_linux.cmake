# Dependencies from Debian's packages, or, for the package players download, built in.
option(CARVELL_STATIC_DEPS "Link GLFW, wolfSSL, spdlog/fmt, stb and the C++ runtime into the programs" OFF)
if(CARVELL_STATIC_DEPS)
  include(${CMAKE_CURRENT_LIST_DIR}/deps_linux_static.cmake)
  return()
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(WOLFSSL REQUIRED IMPORTED_TARGET wolfssl)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
find_package(OpenGL REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(spdlog REQUIRED)

add_library(carvell::wolfssl ALIAS PkgConfig::WOLFSSL)
add_library(carvell::stb ALIAS PkgConfig::STB)
add_library(carvell::gl ALIAS OpenGL::GL)
add_library(carvell::json ALIAS nlohmann_json::nlohmann_json)
add_library(carvell::spdlog ALIAS spdlog::spdlog)

# Icon decoders (libpng pulls in zlib through its pkg-config file).
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
add_library(carvell::png ALIAS PkgConfig::PNG)
add_library(carvell::jpeg ALIAS PkgConfig::JPEG)

# The server history's database.
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
add_library(carvell::sqlite ALIAS PkgConfig::SQLITE3)

# Text shaping for display: emoji sequences (HarfBuzz) and right-to-left lines (FriBidi).
pkg_check_modules(HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)
pkg_check_modules(FRIBIDI REQUIRED IMPORTED_TARGET fribidi)
add_library(carvell::harfbuzz ALIAS PkgConfig::HARFBUZZ)
add_library(carvell::fribidi ALIAS PkgConfig::FRIBIDI)

# GLFW 3.4 from Debian 13's source (scripts/setup fetches it) with the project's fix: an
# unpatched 3.4, the system's included, still aborts at start when a window manager that
# died left its check window named on the X root.
include(${CMAKE_CURRENT_LIST_DIR}/glfw.cmake)
carvell_add_glfw("${CMAKE_SOURCE_DIR}/third_party/cache/src/glfw3-3.4")

# Dear ImGui from Debian 13's source (scripts/setup fetches it), with Debian's FreeType.
set(CARVELL_IMGUI_SOURCE "${CMAKE_SOURCE_DIR}/third_party/cache/src/imgui-1.90.1+ds")
include(${CMAKE_CURRENT_LIST_DIR}/imgui.cmake)
carvell_add_imgui("${CARVELL_IMGUI_SOURCE}" PkgConfig::FREETYPE)

set(CARVELL_FONT_DIR /usr/share/fonts/truetype/jetbrains-mono)
