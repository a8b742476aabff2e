# HarfBuzz and FriBidi compiled from Debian's sources, for the builds that carry their
# libraries inside (Windows, the static Linux package). Natively Debian's own are used.
# HarfBuzz draws on its own Unicode tables and OpenType code: no FreeType, GLib or ICU.
# usage: carvell_add_harfbuzz(SOURCE_DIR) and carvell_add_fribidi(SOURCE_DIR)
function(carvell_add_harfbuzz dir)
  if(NOT EXISTS "${dir}/src/harfbuzz.cc")
    message(FATAL_ERROR "No HarfBuzz source in ${dir}: run scripts/setup (it fetches Debian's source)")
  endif()
  add_library(carvell_harfbuzz STATIC "${dir}/src/harfbuzz.cc")
  set_target_properties(carvell_harfbuzz PROPERTIES CXX_STANDARD 17 POSITION_INDEPENDENT_CODE ON)
  target_compile_options(carvell_harfbuzz PRIVATE -w -fno-exceptions -fno-rtti)
  if(NOT WIN32)
    target_compile_definitions(carvell_harfbuzz PRIVATE HAVE_PTHREAD)
    target_link_libraries(carvell_harfbuzz PUBLIC Threads::Threads)
  endif()
  target_include_directories(carvell_harfbuzz SYSTEM PUBLIC "${dir}/src")
  add_library(carvell::harfbuzz ALIAS carvell_harfbuzz)
endfunction()

function(carvell_add_fribidi dir)
  if(NOT EXISTS "${dir}/lib/fribidi.h")
    message(FATAL_ERROR "No FriBidi source in ${dir}: run scripts/setup (it fetches Debian's source)")
  endif()
  # What its configure script would write: the version and the size of int.
  set(config_dir "${CMAKE_BINARY_DIR}/fribidi-config")
  file(WRITE "${config_dir}/fribidi-config.h.new"
       "#ifndef FRIBIDI_CONFIG_H\n#define FRIBIDI_CONFIG_H\n#define FRIBIDI \"fribidi\"\n"
       "#define FRIBIDI_NAME \"GNU FriBidi\"\n#define FRIBIDI_BUGREPORT \"\"\n"
       "#define FRIBIDI_VERSION \"1.0.8\"\n#define FRIBIDI_MAJOR_VERSION 1\n#define FRIBIDI_MINOR_VERSION 0\n"
       "#define FRIBIDI_MICRO_VERSION 8\n#define FRIBIDI_INTERFACE_VERSION 4\n"
       "#define FRIBIDI_INTERFACE_VERSION_STRING \"4\"\n#define FRIBIDI_SIZEOF_INT 4\n#endif\n")
  configure_file("${config_dir}/fribidi-config.h.new" "${config_dir}/fribidi-config.h" COPYONLY)
  file(GLOB sources "${dir}/lib/*.c")
  add_library(carvell_fribidi STATIC ${sources})
  set_target_properties(carvell_fribidi PROPERTIES C_STANDARD 99 POSITION_INDEPENDENT_CODE ON)
  target_compile_options(carvell_fribidi PRIVATE -w)
  target_compile_definitions(carvell_fribidi PRIVATE HAVE_STDLIB_H=1 HAVE_STRING_H=1 HAVE_MEMSET=1 HAVE_MEMMOVE=1
                                                     HAVE_STRINGIZE=1)
  target_compile_definitions(carvell_fribidi PUBLIC FRIBIDI_STATIC)
  # Our sources include <fribidi.h>, as with Debian's pkg-config file.
  target_include_directories(carvell_fribidi SYSTEM PUBLIC "${dir}/lib" "${config_dir}")
  add_library(carvell::fribidi ALIAS carvell_fribidi)
endfunction()
