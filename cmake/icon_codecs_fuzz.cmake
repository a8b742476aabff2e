# The fuzz build's icon decoders: zlib, libpng and libjpeg-turbo from Debian 12's sources,
# compiled with coverage and the address sanitizer like our own code, so the fuzzer follows
# their edges and a fault inside them is seen. (Not the undefined-behaviour sanitizer: the
# libraries' deliberate shifts of negative values would bury the reports that matter.)
# Built once, when the fuzz build is configured, by scripts/lib/icon_codecs.sh.
set(_codecs "${CMAKE_BINARY_DIR}/icon-codecs")
set(_codec_flags "-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer -g")
if(NOT EXISTS "${_codecs}/.complete-1")
  message(STATUS "Building instrumented zlib, libpng and libjpeg-turbo (once; log in ${_codecs}/build.log)")
  file(MAKE_DIRECTORY "${_codecs}")
  execute_process(
    COMMAND bash -c [[source "$0/scripts/lib/icon_codecs.sh" && fetch_icon_codec_sources "$1" "$2/source.log" &&
                     ICON_CODEC_CFLAGS="$4" build_icon_codecs "$1" "$2" "$3" ar -DCMAKE_C_COMPILER="$3" -DCMAKE_C_FLAGS="$4"]]
            "${CMAKE_SOURCE_DIR}" "${CMAKE_SOURCE_DIR}/third_party/cache/src" "${_codecs}" "${CMAKE_C_COMPILER}"
            "${_codec_flags}"
    OUTPUT_FILE "${_codecs}/build.log" ERROR_FILE "${_codecs}/build.log" RESULT_VARIABLE _codecs_result)
  if(NOT _codecs_result EQUAL 0)
    message(FATAL_ERROR "Building the instrumented icon decoders failed; see ${_codecs}/build.log")
  endif()
  file(TOUCH "${_codecs}/.complete-1")
endif()
add_library(carvell_fuzz_icon_codecs INTERFACE)
target_include_directories(carvell_fuzz_icon_codecs SYSTEM INTERFACE "${_codecs}/prefix/include")
target_link_libraries(carvell_fuzz_icon_codecs INTERFACE "${_codecs}/prefix/lib/libpng16.a" "${_codecs}/prefix/lib/libjpeg.a"
                                                          "${_codecs}/prefix/lib/libz.a" m)
