# Each shared library exports exactly its interface. One row per library: the
# headers that declare it (globs, from the source directory), a C++ namespace
# whose functions it exports, further C symbols it exports. A header declares
# a C export on a line that begins with its export macro (a name ending in
# _API or _EXPORT), e.g. "KVX_API int _KVXCommon_Close(void);".
function(kvx_exports_test target)
  cmake_parse_arguments(X "" "NAMESPACE" "HEADERS;SYMBOLS" ${ARGN})
  set(_args $<TARGET_FILE:${target}>)
  if(X_NAMESPACE)
    list(APPEND _args --namespace ${X_NAMESPACE})
  endif()
  foreach(s ${X_SYMBOLS})
    list(APPEND _args --symbol ${s})
  endforeach()
  foreach(h ${X_HEADERS})
    file(GLOB _found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${h})
    list(APPEND _args ${_found})
  endforeach()
  add_test(NAME exports_${target} COMMAND ${CMAKE_SOURCE_DIR}/tests/exports/check-exports ${_args})
endfunction()

kvx_exports_test(KvxCommon HEADERS include/KvxCommon.h)
kvx_exports_test(KvxPlatform NAMESPACE Win HEADERS include/KvxVariant.h platform/*.h)
kvx_exports_test(VornBuilder HEADERS kits/builder/VornBuilder.h SYMBOLS ZQ_VornToolbox_VornOutput_GetSharedGlobalData)
kvx_exports_test(RoVavOvovOdi HEADERS kits/distkit/RoVavOvovOdi.h SYMBOLS ZQ_VornToolbox_VornOutput_GetSharedGlobalData)
kvx_exports_test(ZOZevadevi HEADERS kits/uniquifier/ZOZevadevi.h SYMBOLS ZQ_VornToolbox_VornOutput_GetSharedGlobalData)
