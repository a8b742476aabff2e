# Dear ImGui compiled from Debian's source on every target, with 32-bit characters
# (GLFW hands over code points past U+FFFF: emoji must survive typing) and FreeType
# rasterising (colour glyphs, any script). Debian's libimgui is built with 16-bit
# characters, so it cannot be used.
# usage: carvell_add_imgui(SOURCE_DIR FREETYPE_TARGET)
function(carvell_add_imgui dir freetype)
  if(NOT EXISTS "${dir}/imgui.cpp" OR NOT EXISTS "${dir}/misc/freetype/imgui_freetype.cpp")
    message(FATAL_ERROR "No Dear ImGui source in ${dir}: run scripts/setup (it fetches Debian's source)")
  endif()
  add_library(carvell_imgui STATIC
    ${dir}/imgui.cpp ${dir}/imgui_draw.cpp ${dir}/imgui_tables.cpp ${dir}/imgui_widgets.cpp
    ${dir}/backends/imgui_impl_glfw.cpp ${dir}/backends/imgui_impl_opengl3.cpp
    ${dir}/misc/cpp/imgui_stdlib.cpp ${dir}/misc/freetype/imgui_freetype.cpp)
  set_target_properties(carvell_imgui PROPERTIES CXX_STANDARD 17 POSITION_INDEPENDENT_CODE ON)
  # On Linux assertions stay on, as in Debian's own build: API misuse shows in the tests.
  target_compile_options(carvell_imgui PRIVATE -w)
  if(NOT WIN32)
    target_compile_options(carvell_imgui PRIVATE -UNDEBUG)
  endif()
  # Its OpenGL loader reaches functions through a union of a struct and an array, which the
  # undefined-behaviour sanitizer reports on every start; our own code stays checked.
  if(CARVELL_SANITIZE MATCHES "undefined")
    set_source_files_properties("${dir}/backends/imgui_impl_opengl3.cpp" PROPERTIES COMPILE_OPTIONS
                                -fno-sanitize=undefined)
  endif()
  # Every user must agree on the character type: public.
  target_compile_definitions(carvell_imgui PUBLIC IMGUI_USE_WCHAR32 IMGUI_ENABLE_FREETYPE)
  # Our sources include <imgui.h>, <imgui_stdlib.h>, <imgui_freetype.h> and <backends/...>.
  target_include_directories(carvell_imgui SYSTEM PUBLIC ${dir} ${dir}/misc/cpp ${dir}/misc/freetype)
  target_link_libraries(carvell_imgui PUBLIC carvell::glfw ${freetype})
  add_library(carvell::imgui ALIAS carvell_imgui)
endfunction()
