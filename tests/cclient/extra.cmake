# A plain C program against the public header and the library.
add_executable(kvx_cclient ${dir}/client.c)
set_target_properties(kvx_cclient PROPERTIES LINKER_LANGUAGE C C_STANDARD 11 C_EXTENSIONS OFF)
target_include_directories(kvx_cclient PRIVATE ${CMAKE_SOURCE_DIR}/include)
target_compile_options(kvx_cclient PRIVATE -Wall -Wextra -pedantic)
target_link_libraries(kvx_cclient PRIVATE KvxCommon KvxPlatform)
add_test(NAME cclient COMMAND kvx_cclient)
set_tests_properties(cclient PROPERTIES TIMEOUT 120)

# The product catalogue through its exports.
add_executable(kvx_cclient_catalogue ${dir}/catalogue.c)
set_target_properties(kvx_cclient_catalogue PROPERTIES LINKER_LANGUAGE C C_STANDARD 11 C_EXTENSIONS OFF)
target_include_directories(kvx_cclient_catalogue PRIVATE ${CMAKE_SOURCE_DIR}/include)
target_compile_options(kvx_cclient_catalogue PRIVATE -Wall -Wextra -pedantic)
target_link_libraries(kvx_cclient_catalogue PRIVATE KvxCommon KvxPlatform)
add_test(NAME cclient_catalogue COMMAND kvx_cclient_catalogue)
set_tests_properties(cclient_catalogue PROPERTIES TIMEOUT 120)

# The selection preview and the distribution build list through their exports.
add_executable(kvx_cclient_selection ${dir}/selection.c)
set_target_properties(kvx_cclient_selection PROPERTIES LINKER_LANGUAGE C C_STANDARD 11 C_EXTENSIONS OFF)
target_include_directories(kvx_cclient_selection PRIVATE ${CMAKE_SOURCE_DIR}/include)
target_compile_options(kvx_cclient_selection PRIVATE -Wall -Wextra -pedantic)
target_link_libraries(kvx_cclient_selection PRIVATE KvxCommon KvxPlatform)
add_test(NAME cclient_selection COMMAND kvx_cclient_selection)
set_tests_properties(cclient_selection PROPERTIES TIMEOUT 120)

# A plain C front end that builds a developer part through the shipped
# libraries; the end-to-end tests of test_cclient run it.
add_executable(kvx_devpart_client ${dir}/devpart_client.c)
set_target_properties(kvx_devpart_client PROPERTIES LINKER_LANGUAGE C C_STANDARD 11 C_EXTENSIONS OFF)
target_include_directories(kvx_devpart_client PRIVATE ${CMAKE_SOURCE_DIR}/include)
target_compile_options(kvx_devpart_client PRIVATE -Wall -Wextra -pedantic)
target_link_libraries(kvx_devpart_client PRIVATE KvxCommon KvxPlatform)
if(TARGET test_cclient)
  add_dependencies(test_cclient kvx_devpart_client)
endif()

# The distribution copy list through its exports, after a developer part.
add_executable(kvx_cclient_copylist ${dir}/copylist.c)
set_target_properties(kvx_cclient_copylist PROPERTIES LINKER_LANGUAGE C C_STANDARD 11 C_EXTENSIONS OFF)
target_include_directories(kvx_cclient_copylist PRIVATE ${CMAKE_SOURCE_DIR}/include)
target_compile_options(kvx_cclient_copylist PRIVATE -Wall -Wextra -pedantic)
target_link_libraries(kvx_cclient_copylist PRIVATE KvxCommon KvxPlatform)
add_test(NAME cclient_copylist COMMAND kvx_cclient_copylist ${CMAKE_BINARY_DIR}/data)
set_tests_properties(cclient_copylist PROPERTIES TIMEOUT 300)
