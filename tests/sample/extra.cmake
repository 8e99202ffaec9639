# `make sample` in a temporary directory: the front end's output, the
# volumes, the merged database, the read-back and the installation of each
# part with Wine. The stages after the distribution build are checked once
# the builder library writes the volumes (KVX_SAMPLE_BUILD_COMPLETE).
set(KVX_SAMPLE_BUILD_COMPLETE OFF)
if(KVX_SAMPLE_BUILD_COMPLETE)
  set(_sample_stage complete)
else()
  set(_sample_stage copy-list)
endif()
add_test(NAME sample COMMAND ${dir}/check-sample ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${_sample_stage})
set_tests_properties(sample PROPERTIES TIMEOUT 600)
