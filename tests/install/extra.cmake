# The library as a user gets it: installed into a temporary prefix, a C
# program built with only the flags of pkg-config and run.
set(_build_flags)
if(KVX_SANITIZE)
  set(_build_flags ${_sanitize})
endif()
add_test(NAME install_pkgconfig
  COMMAND ${CMAKE_COMMAND} -E env CMAKE=${CMAKE_COMMAND} PKG_CONFIG=${PKG_CONFIG_EXECUTABLE}
          ${dir}/install-and-link ${CMAKE_BINARY_DIR} ${CMAKE_INSTALL_LIBDIR} ${CMAKE_SOURCE_DIR}/tests/cclient/client.c
          ${CMAKE_C_COMPILER} ${_build_flags})
set_tests_properties(install_pkgconfig PROPERTIES TIMEOUT 120)
