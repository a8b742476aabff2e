# Dependencies of the packaged Linux launcher, which must run on any x86-64 distribution
# with glibc 2.34 or newer (Steam Deck included): GLFW and wolfSSL built static by
# scripts/linux_static_deps from Debian's sources, Dear ImGui compiled from them,
# spdlog/fmt/stb compiled in from Debian's headers, libstdc++ and libgcc linked static.
# What is left to the system: the C library, OpenGL and the X11 client library.
set(CARVELL_LINUX_DEPS "${CMAKE_SOURCE_DIR}/build/linux-static-deps" CACHE PATH
    "Folder made by scripts/linux_static_deps")
if(NOT EXISTS "${CARVELL_LINUX_DEPS}/.complete-1")
  message(FATAL_ERROR "Run scripts/linux_static_deps first (no ${CARVELL_LINUX_DEPS}/.complete-1)")
endif()
set(_prefix "${CARVELL_LINUX_DEPS}/prefix")
set(_imgui "${CARVELL_LINUX_DEPS}/imgui")

add_link_options(-static-libstdc++ -static-libgcc)
# The static C++ runtime would import two glibc functions newer than 2.34; these objects
# stand in for them and go straight onto every program's link line.
add_library(carvell_glibc_compat OBJECT "${CMAKE_SOURCE_DIR}/packaging/linux/glibc_compat.c")
set_target_properties(carvell_glibc_compat PROPERTIES POSITION_INDEPENDENT_CODE ON)

find_package(OpenGL REQUIRED)
find_package(X11 REQUIRED)
find_package(nlohmann_json REQUIRED)

add_library(carvell_glfw INTERFACE)
target_include_directories(carvell_glfw SYSTEM INTERFACE "${_prefix}/include")
target_link_libraries(carvell_glfw INTERFACE "${_prefix}/lib/libglfw3.a" X11::X11 ${CMAKE_DL_LIBS} rt m
                                             Threads::Threads $<TARGET_OBJECTS:carvell_glibc_compat>)
add_library(carvell::glfw ALIAS carvell_glfw)

add_library(carvell_imgui STATIC
  ${_imgui}/imgui.cpp ${_imgui}/imgui_draw.cpp ${_imgui}/imgui_tables.cpp ${_imgui}/imgui_widgets.cpp
  ${_imgui}/backends/imgui_impl_glfw.cpp ${_imgui}/backends/imgui_impl_opengl3.cpp
  ${_imgui}/misc/cpp/imgui_stdlib.cpp)
set_target_properties(carvell_imgui PROPERTIES CXX_STANDARD 17)
# Debian's libimgui keeps its assertions; so does this copy, so both builds behave alike.
target_compile_options(carvell_imgui PRIVATE -w -UNDEBUG)
# Our sources include <imgui.h>, <imgui_stdlib.h> and <backends/...>, as Debian lays them out.
target_include_directories(carvell_imgui SYSTEM PUBLIC ${_imgui} ${_imgui}/misc/cpp)
target_link_libraries(carvell_imgui PUBLIC carvell_glfw ${CMAKE_DL_LIBS})
add_library(carvell::imgui ALIAS carvell_imgui)

add_library(carvell::gl ALIAS OpenGL::GL)

add_library(carvell_wolfssl INTERFACE)
target_include_directories(carvell_wolfssl SYSTEM INTERFACE "${_prefix}/include")
target_link_libraries(carvell_wolfssl INTERFACE "${_prefix}/lib/libwolfssl.a" m Threads::Threads)
add_library(carvell::wolfssl ALIAS carvell_wolfssl)

add_library(carvell_stb STATIC "${CMAKE_SOURCE_DIR}/src/stb_image_impl.c")
target_include_directories(carvell_stb SYSTEM PUBLIC /usr/include/stb)
target_compile_options(carvell_stb PRIVATE -w)
add_library(carvell::stb ALIAS carvell_stb)

add_library(carvell::json ALIAS nlohmann_json::nlohmann_json)

add_library(carvell_spdlog INTERFACE)
target_compile_definitions(carvell_spdlog INTERFACE SPDLOG_HEADER_ONLY FMT_HEADER_ONLY SPDLOG_FMT_EXTERNAL)
add_library(carvell::spdlog ALIAS carvell_spdlog)

# Icon decoders, built by scripts/linux_static_deps from Debian's sources.
if(NOT EXISTS "${CARVELL_LINUX_DEPS}/.icon-codecs-1")
  message(FATAL_ERROR "Run scripts/linux_static_deps again (no icon decoders in ${CARVELL_LINUX_DEPS})")
endif()
add_library(carvell_png INTERFACE)
target_include_directories(carvell_png SYSTEM INTERFACE "${_prefix}/include")
target_link_libraries(carvell_png INTERFACE "${_prefix}/lib/libpng16.a" "${_prefix}/lib/libz.a" m)
add_library(carvell::png ALIAS carvell_png)
add_library(carvell_jpeg INTERFACE)
target_include_directories(carvell_jpeg SYSTEM INTERFACE "${_prefix}/include")
target_link_libraries(carvell_jpeg INTERFACE "${_prefix}/lib/libjpeg.a")
add_library(carvell::jpeg ALIAS carvell_jpeg)

set(CARVELL_FONT_DIR /usr/share/fonts/truetype/jetbrains-mono)
