# The Wine probe of the private-profile tests: a Windows program built with
# the mingw-w64 C compiler and run under wine.
find_program(KVX_MINGW_GCC x86_64-w64-mingw32-gcc)
find_program(KVX_WINE_PROGRAM NAMES wine wine64)
find_program(KVX_WINESERVER_PROGRAM NAMES wineserver PATHS /usr/lib/wine /usr/lib/wine64)
if(KVX_MINGW_GCC AND KVX_WINE_PROGRAM AND KVX_WINESERVER_PROGRAM)
  set(_probe ${CMAKE_BINARY_DIR}/tests/fixtures/profile_probe.exe)
  add_custom_command(OUTPUT ${_probe}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/tests/fixtures
    COMMAND ${KVX_MINGW_GCC} -O1 -Wall -o ${_probe} ${CMAKE_CURRENT_LIST_DIR}/fixtures/profile_probe.c
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/fixtures/profile_probe.c
    COMMENT "Building the private-profile probe"
    VERBATIM)
  add_custom_target(kvx_profile_probe DEPENDS ${_probe})
  add_dependencies(test_platform kvx_profile_probe)
  target_compile_definitions(test_platform PRIVATE KVX_PROFILE_PROBE="${_probe}" KVX_WINE="${KVX_WINE_PROGRAM}"
    KVX_WINESERVER="${KVX_WINESERVER_PROGRAM}")
endif()

# The Wine probe of the compound-file writer's tests: a Windows program that
# lists compound files through ole32's structured storage.
if(KVX_MINGW_GCC AND KVX_WINE_PROGRAM AND KVX_WINESERVER_PROGRAM)
  set(_storage_probe ${CMAKE_BINARY_DIR}/tests/fixtures/storage_probe.exe)
  add_custom_command(OUTPUT ${_storage_probe}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/tests/fixtures
    COMMAND ${KVX_MINGW_GCC} -O1 -Wall -o ${_storage_probe} ${CMAKE_CURRENT_LIST_DIR}/fixtures/storage_probe.c -lole32 -luuid
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/fixtures/storage_probe.c
    COMMENT "Building the structured-storage probe"
    VERBATIM)
  add_custom_target(kvx_storage_probe DEPENDS ${_storage_probe})
  add_dependencies(test_platform kvx_storage_probe)
  target_compile_definitions(test_platform PRIVATE KVX_STORAGE_PROBE="${_storage_probe}")
endif()
