# Dependencies of the packaged Linux launcher, which must run on any x86-64 distribution
# with glibc 2.34 or newer (Steam Deck included): GLFW and wolfSSL built static by
# scripts/linux_static_deps from Debian's sources, Dear ImGui compiled from them,
# spdlog/fmt/stb compiled in from Debian's headers, libstdc++ and libgcc linked static.
# What is left to the system: the C library, OpenGL and the X11 client library.
set(CARVELL_LINUX_DEPS "${CMAKE_SOURCE_DIR}/build/linux-static-deps" CACHE PATH
    "Folder made by scripts/linux_static_deps")
if(NOT EXISTS "${CARVELL_LINUX_DEPS}/.complete-3")
  message(FATAL_ERROR "Run scripts/linux_static_deps first (no ${CARVELL_LINUX_DEPS}/.complete-3)")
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

# FreeType built static from Debian's source (no PNG, zlib, bzip2, Brotli or HarfBuzz).
add_library(carvell_freetype INTERFACE)
target_include_directories(carvell_freetype SYSTEM INTERFACE "${_prefix}/include/freetype2")
target_link_libraries(carvell_freetype INTERFACE "${_prefix}/lib/libfreetype.a")
include(${CMAKE_CURRENT_LIST_DIR}/imgui.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/text_shaping.cmake)
carvell_add_harfbuzz("${CMAKE_SOURCE_DIR}/third_party/cache/src/harfbuzz-10.2.0")
carvell_add_fribidi("${CMAKE_SOURCE_DIR}/third_party/cache/src/fribidi-1.0.8")
# HarfBuzz calls hypotf, whose default version is glibc 2.35's.
target_compile_options(carvell_harfbuzz PRIVATE -include "${CMAKE_SOURCE_DIR}/packaging/linux/old_symbol_versions.h")
carvell_add_imgui("${_imgui}" carvell_freetype)
# The server history's database, from Debian 13's source.
include(${CMAKE_CURRENT_LIST_DIR}/sqlite.cmake)
carvell_add_sqlite("${CMAKE_SOURCE_DIR}/third_party/cache/src/sqlite3-3.46.1")
if(TARGET carvell_sqlite)
  # The tarball runs on glibc 2.34: the same older symbol versions as HarfBuzz's.
  target_compile_options(carvell_sqlite PRIVATE -include "${CMAKE_SOURCE_DIR}/packaging/linux/old_symbol_versions.h")
endif()
target_link_libraries(carvell_imgui PUBLIC ${CMAKE_DL_LIBS})

add_library(carvell::gl ALIAS OpenGL::GL)

add_library(carvell_wolfssl INTERFACE)
target_include_directories(carvell_wolfssl SYSTEM INTERFACE "${_prefix}/include")
target_link_libraries(carvell_wolfssl INTERFACE "${_prefix}/lib/libwolfssl.a" m Threads::Threads)
add_library(carvell::wolfssl ALIAS carvell_wolfssl)

add_library(carvell_stb STATIC "${CMAKE_SOURCE_DIR}/app/src/gfx/stb_image_impl.c")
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
