# The stack-overflow test drives the developer part against the recording kit.
target_sources(test_engine_standalone_stack_overflow PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/engine/DistKitRecorder.cpp)
