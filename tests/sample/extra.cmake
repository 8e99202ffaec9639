# `make sample` in a temporary directory: the front end's output, the
# volumes, the merged database, the read-back and the installation of each
# part with Wine; then the sample without a licence of the developer part and
# in the default distribution language 9, each installed with Wine.
add_test(NAME sample COMMAND ${dir}/check-sample ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
set_tests_properties(sample PROPERTIES TIMEOUT 600)
