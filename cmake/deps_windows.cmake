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

add_library(carvell_imgui STATIC
  ${_imgui}/imgui.cpp ${_imgui}/imgui_draw.cpp ${_imgui}/imgui_tables.cpp ${_imgui}/imgui_widgets.cpp
  ${_imgui}/backends/imgui_impl_glfw.cpp ${_imgui}/backends/imgui_impl_opengl3.cpp
  ${_imgui}/misc/cpp/imgui_stdlib.cpp)
set_target_properties(carvell_imgui PROPERTIES CXX_STANDARD 17)
target_compile_options(carvell_imgui PRIVATE -w)
# The input method's candidate window follows the text cursor (mingw needs this asked for).
target_compile_definitions(carvell_imgui PUBLIC IMGUI_ENABLE_WIN32_DEFAULT_IME_FUNCTIONS)
# Our sources include <imgui.h>, <imgui_stdlib.h> and <backends/...>, as Debian lays them out.
target_include_directories(carvell_imgui SYSTEM PUBLIC ${_imgui} ${_imgui}/misc/cpp)
target_include_directories(carvell_imgui PRIVATE "${_prefix}/include")
add_library(carvell::imgui ALIAS carvell_imgui)

add_library(carvell_glfw INTERFACE)
target_include_directories(carvell_glfw SYSTEM INTERFACE "${_prefix}/include")
target_link_libraries(carvell_glfw INTERFACE "${_prefix}/lib/libglfw3.a" gdi32)
add_library(carvell::glfw ALIAS carvell_glfw)
target_link_libraries(carvell_imgui PUBLIC carvell_glfw imm32)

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
