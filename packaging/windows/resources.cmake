# Windows resources: the version information of a program from the project version.
# usage: carvell_version_resource(TARGET NAME DESCRIPTION) -> adds <NAME>_version.rc, which
# the program's own .rc includes (its folder is on the resource include path).
function(carvell_version_resource target name description)
  set(CARVELL_RC_NAME "${name}")
  set(CARVELL_RC_DESCRIPTION "${description}")
  set(out_dir "${CMAKE_BINARY_DIR}/resources")
  configure_file("${CMAKE_SOURCE_DIR}/packaging/windows/version.rc.in" "${out_dir}/${name}_version.rc" @ONLY)
  target_include_directories(${target} PRIVATE "${out_dir}" "${CMAKE_SOURCE_DIR}/packaging/windows"
                                               "${CMAKE_SOURCE_DIR}/packaging/icons")
  set_property(SOURCE ${ARGN} APPEND PROPERTY OBJECT_DEPENDS "${out_dir}/${name}_version.rc")
endfunction()
