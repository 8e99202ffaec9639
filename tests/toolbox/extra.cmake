# Two fixture modules that carry the toolbox, and a test binary that carries
# none, to show one output object per process.
foreach(m a b)
  add_library(kvx_fixture_${m} SHARED ${dir}/fixtures/Module.cpp)
  target_link_libraries(kvx_fixture_${m} PRIVATE kvx_toolbox kvx_resources KvxPlatform)
  set_target_properties(kvx_fixture_${m} PROPERTIES
    CXX_VISIBILITY_PRESET hidden LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fixtures)
endforeach()
add_executable(test_toolbox_twomodules ${dir}/twomodules/TwoModules.cpp)
target_link_libraries(test_toolbox_twomodules PRIVATE GTest::gtest GTest::gtest_main ${CMAKE_DL_LIBS})
target_compile_definitions(test_toolbox_twomodules PRIVATE KVX_FIXTURE_DIR="${CMAKE_BINARY_DIR}/fixtures")
add_dependencies(test_toolbox_twomodules kvx_fixture_a kvx_fixture_b)
gtest_discover_tests(test_toolbox_twomodules PROPERTIES TIMEOUT 120)
