# SQLite for the builds that compile their libraries (Windows, the static Linux package),
# from Debian 13's source. Debian ships SQLite's full source tree, not the one-file
# amalgamation: the build makes sqlite3.c from it with the tree's own tools (its configure,
# a host C compiler and tclsh), then compiles that one file as a static library.
# Without the source folder the launcher builds without a history file.
function(carvell_add_sqlite source)
  if(NOT EXISTS "${source}/configure")
    message(WARNING "SQLite's source is missing (${source}): the server history is kept for a run only")
    return()
  endif()
  find_program(CARVELL_TCLSH NAMES tclsh tclsh8.6 REQUIRED)
  set(out "${CMAKE_BINARY_DIR}/sqlite-amalgamation")
  add_custom_command(
    OUTPUT "${out}/sqlite3.c" "${out}/sqlite3.h"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${out}/build"
    COMMAND ${CMAKE_COMMAND} -E chdir "${out}/build" ${CMAKE_COMMAND} -E env CC=gcc CFLAGS= LDFLAGS= CPPFLAGS=
            sh "${source}/configure" --disable-tcl > "${out}/configure.log" 2>&1
    COMMAND ${CMAKE_COMMAND} -E chdir "${out}/build" make sqlite3.c > "${out}/make.log" 2>&1
    COMMAND ${CMAKE_COMMAND} -E copy "${out}/build/sqlite3.c" "${out}/build/sqlite3.h" "${out}"
    COMMENT "Making SQLite's amalgamation from Debian's source"
    VERBATIM)
  add_library(carvell_sqlite STATIC "${out}/sqlite3.c")
  set_source_files_properties("${out}/sqlite3.c" PROPERTIES GENERATED TRUE)
  target_include_directories(carvell_sqlite SYSTEM PUBLIC "${out}")
  # Threads allowed, no extensions loaded from files, strict quoting, and nothing the
  # launcher does not use.
  target_compile_definitions(carvell_sqlite PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION SQLITE_DQS=0
                             SQLITE_DEFAULT_MEMSTATUS=0 SQLITE_OMIT_DEPRECATED SQLITE_OMIT_SHARED_CACHE
                             SQLITE_DEFAULT_WAL_SYNCHRONOUS=1 SQLITE_LIKE_DOESNT_MATCH_BLOBS
                             SQLITE_USE_ALLOCA)
  set_target_properties(carvell_sqlite PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_compile_options(carvell_sqlite PRIVATE -w)
  if(NOT WIN32)
    target_link_libraries(carvell_sqlite PUBLIC Threads::Threads ${CMAKE_DL_LIBS} m)
  endif()
  add_library(carvell::sqlite ALIAS carvell_sqlite)
endfunction()
