# Plain C programs against the public header and the library.
function(kvx_c_program name source)
  add_executable(${name} ${source})
  set_target_properties(${name} PROPERTIES LINKER_LANGUAGE C C_STANDARD 11 C_EXTENSIONS OFF)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/tests/cclient)
  target_compile_options(${name} PRIVATE -Wall -Wextra -pedantic)
  target_link_libraries(${name} PRIVATE KvxCommon KvxPlatform)
endfunction()

kvx_c_program(kvx_cclient ${dir}/client.c)
add_test(NAME cclient COMMAND kvx_cclient)
set_tests_properties(cclient PROPERTIES TIMEOUT 120)

# The product catalogue through its exports.
kvx_c_program(kvx_cclient_catalogue ${dir}/catalogue.c)
add_test(NAME cclient_catalogue COMMAND kvx_cclient_catalogue)
set_tests_properties(cclient_catalogue PROPERTIES TIMEOUT 120)

# The selection preview and the distribution build list through their exports.
kvx_c_program(kvx_cclient_selection ${dir}/selection.c)
add_test(NAME cclient_selection COMMAND kvx_cclient_selection)
set_tests_properties(cclient_selection PROPERTIES TIMEOUT 120)

# A plain C front end that builds a developer part through the shipped
# libraries; the end-to-end tests of test_cclient run it.
kvx_c_program(kvx_devpart_client ${dir}/devpart_client.c)
if(TARGET test_cclient)
  add_dependencies(test_cclient kvx_devpart_client)
endif()

# The distribution copy list through its exports, after a developer part.
kvx_c_program(kvx_cclient_copylist ${dir}/copylist.c)
add_test(NAME cclient_copylist COMMAND kvx_cclient_copylist ${CMAKE_BINARY_DIR}/data)
set_tests_properties(cclient_copylist PROPERTIES TIMEOUT 300)

# A merge module for the tests: two components in two folders, a registry
# value, a dependency on the utilities module.
set(KVX_TEST_MODULE ${CMAKE_BINARY_DIR}/testdata/KvxTestModule.msm)
kvx_merge_module(kvx_test_module OUTPUT ${KVX_TEST_MODULE} SOURCE ${dir}/testmodule
                 GUID {9B3D5F71-6A2C-4E84-B1F0-3C7D9E5A2B68})
if(TARGET test_cclient)
  add_dependencies(test_cclient kvx_test_module)
endif()
