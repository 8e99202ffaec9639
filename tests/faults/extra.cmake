# The sample job, and the developer part alone, with the build folder on a
# tmpfs of every size from far too small to enough (needs root to mount;
# skipped otherwise).
foreach(job sample devpart)
  add_test(NAME full_disk_${job} COMMAND ${dir}/check-full-disk ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${job})
  set_tests_properties(full_disk_${job} PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77 PROCESSORS 4)
endforeach()
