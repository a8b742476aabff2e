# Dependencies of the Windows build, made by scripts/windows from Debian's sources and
# headers into CARVELL_WIN_DEPS: static GLFW and wolfSSL, Dear ImGui sources, copies of
# the header-only libraries.
set(CARVELL_WIN_DEPS "" CACHE PATH "Folder of the Windows dependency builds")
if(NOT CARVELL_WIN_DEPS)
  message(FATAL_ERROR "Set CARVELL_WIN_DEPS (scripts/windows does)")
endif()
set(_prefix "${CARVELL_WIN_DEPS}/prefix")
set(_imgui "${CARVELL_WIN_DEPS}/imgui")

add_library(carvell_win_headers INTERFACE)
target_include_directories(carvell_win_headers SYSTEM INTERFACE "${CARVELL_WIN_DEPS}/headers")


add_library(carvell_glfw INTERFACE)
target_include_directories(carvell_glfw SYSTEM INTERFACE "${_prefix}/include")
target_link_libraries(carvell_glfw INTERFACE "${_prefix}/lib/libglfw3.a" gdi32)
add_library(carvell::glfw ALIAS carvell_glfw)
# FreeType built static from Debian's source (no PNG, zlib, bzip2, Brotli or HarfBuzz).
add_library(carvell_freetype INTERFACE)
target_include_directories(carvell_freetype SYSTEM INTERFACE "${_prefix}/include/freetype2")
target_link_libraries(carvell_freetype INTERFACE "${_prefix}/lib/libfreetype.a")
include(${CMAKE_CURRENT_LIST_DIR}/imgui.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/text_shaping.cmake)
carvell_add_harfbuzz("${CMAKE_SOURCE_DIR}/third_party/cache/src/harfbuzz-10.2.0")
carvell_add_fribidi("${CMAKE_SOURCE_DIR}/third_party/cache/src/fribidi-1.0.8")
carvell_add_imgui("${_imgui}" carvell_freetype)
# The server history's database, from Debian 13's source.
include(${CMAKE_CURRENT_LIST_DIR}/sqlite.cmake)
carvell_add_sqlite("${CMAKE_SOURCE_DIR}/third_party/cache/src/sqlite3-3.46.1")
target_include_directories(carvell_imgui PRIVATE "${_prefix}/include")
target_link_libraries(carvell_imgui PUBLIC imm32)
# The input method's candidate window follows the text cursor (mingw needs this asked for).
target_compile_definitions(carvell_imgui PUBLIC IMGUI_ENABLE_WIN32_DEFAULT_IME_FUNCTIONS)

add_library(carvell_gl INTERFACE)
target_link_libraries(carvell_gl INTERFACE opengl32)
add_library(carvell::gl ALIAS carvell_gl)

add_library(carvell_wolfssl INTERFACE)
target_include_directories(carvell_wolfssl SYSTEM INTERFACE "${_prefix}/include")
target_link_libraries(carvell_wolfssl INTERFACE "${_prefix}/lib/libwolfssl.a" ws2_32 crypt32 advapi32)
add_library(carvell::wolfssl ALIAS carvell_wolfssl)

add_library(carvell_stb INTERFACE)
target_link_libraries(carvell_stb INTERFACE carvell_win_headers)
target_include_directories(carvell_stb SYSTEM INTERFACE "${CARVELL_WIN_DEPS}/headers/stb")
add_library(carvell::stb ALIAS carvell_stb)

add_library(carvell::json ALIAS carvell_win_headers)

add_library(carvell_spdlog INTERFACE)
target_link_libraries(carvell_spdlog INTERFACE carvell_win_headers)
target_compile_definitions(carvell_spdlog INTERFACE SPDLOG_HEADER_ONLY FMT_HEADER_ONLY)
add_library(carvell::spdlog ALIAS carvell_spdlog)

# Icon decoders, built by scripts/windows from Debian's sources.
add_library(carvell_png INTERFACE)
target_include_directories(carvell_png SYSTEM INTERFACE "${_prefix}/include")
target_link_libraries(carvell_png INTERFACE "${_prefix}/lib/libpng16.a" "${_prefix}/lib/libz.a")
add_library(carvell::png ALIAS carvell_png)
add_library(carvell_jpeg INTERFACE)
target_include_directories(carvell_jpeg SYSTEM INTERFACE "${_prefix}/include")
target_link_libraries(carvell_jpeg INTERFACE "${_prefix}/lib/libjpeg.a")
add_library(carvell::jpeg ALIAS carvell_jpeg)

set(CARVELL_FONT_DIR /usr/share/fonts/truetype/jetbrains-mono)
