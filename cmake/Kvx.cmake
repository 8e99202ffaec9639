# An object library made of every .cpp file of a folder. Sources are compiled
# with hidden visibility: only what a module marks for export leaves it.
function(kvx_object_library name dir)
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  if(NOT _srcs)
    set(_srcs ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} OBJECT ${_srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC KvxPlatform PkgConfig::XERCES Threads::Threads)
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# A static library of the .cpp files of a folder, hidden like the others.
function(kvx_static_library name dir)
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  add_library(${name} STATIC ${_srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC KvxPlatform)
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# A GoogleTest binary from a list of sources. Tests carry their own copy of the
# toolbox (as a sibling module would) and export their symbols so that the
# module walk can see them. Binaries named in KVX_PROCESSOR_FAULT_TESTS get
# the CTest label "processor-faults".
function(kvx_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  set(_labels)
  if(name IN_LIST KVX_PROCESSOR_FAULT_TESTS)
    set(_labels LABELS processor-faults)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/tests)
  set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
  target_compile_definitions(${name} PRIVATE KVX_BUILD_DIR="${CMAKE_BINARY_DIR}" KVX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  # Every close of a test checks that the catalogue's dense keys still say what
  # its records say: tests edit products in memory.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ENVIRONMENT KVX_CHECK_CATALOGUE_KEYS=1 ${_labels})
endfunction()

# kvx_version_script(<target> <map file>)
# Links the shared library <target> with a linker version script: the library
# exports what the script's global section names and nothing else.
function(kvx_version_script target map)
  target_link_options(${target} PRIVATE "-Wl,--version-script=${map}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
endfunction()

# kvx_exports(<target> [SYMBOLS <glob>...] [NAMESPACES <namespace>...]
#             [CLASSES <namespace>::<class>...])
# Exports from the shared library <target> exactly the C symbols that match
# the globs, the functions declared directly in the C++ namespaces (not
# the members of their nested namespaces or classes, nor template
# instantiations) and the members of the classes named. Everything else, the
# standard library's instantiations included, stays local. The script is
# written to <build>/exports/<target>.map.
function(kvx_exports target)
  cmake_parse_arguments(E "" "" "SYMBOLS;NAMESPACES;CLASSES" ${ARGN})
  set(_global)
  foreach(s ${E_SYMBOLS})
    string(APPEND _global "    ${s};\n")
  endforeach()
  foreach(ns ${E_NAMESPACES})
    _kvx_namespace_function_globs(_globs ${ns})
    foreach(g ${_globs})
      string(APPEND _global "    ${g};\n")
    endforeach()
  endforeach()
  foreach(c ${E_CLASSES})
    string(REPLACE "::" ";" _parts "${c}")
    set(_prefix "")
    foreach(p ${_parts})
      string(LENGTH "${p}" _len)
      string(APPEND _prefix "${_len}${p}")
    endforeach()
    string(APPEND _global "    _ZN${_prefix}*;\n    _ZNK${_prefix}*;\n")
  endforeach()
  set(_map ${CMAKE_BINARY_DIR}/exports/${target}.map)
  file(CONFIGURE OUTPUT ${_map} CONTENT "{\n  global:\n${_global}  local:\n    *;\n};\n")
  kvx_version_script(${target} ${_map})
endfunction()

# Globs of the mangled names of the functions (and variables) declared
# directly in a namespace: "_ZN<n><ns><len><name>" followed by "E" (the end of
# the name) or "B" (an ABI tag), one glob per name length. A nested name has
# another "<len><name>" where these expect E or B; a template has "I".
function(_kvx_namespace_function_globs out ns)
  string(LENGTH "${ns}" _nslen)
  set(_globs)
  set(_rest "")
  foreach(len RANGE 1 80)
    list(APPEND _globs "_ZN${_nslen}${ns}${len}[A-Za-z_]${_rest}[EB]*")
    string(APPEND _rest "?")
  endforeach()
  set(${out} ${_globs} PARENT_SCOPE)
endfunction()
