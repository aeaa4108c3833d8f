# Input bindings, hotkeys and controllers; sound output.
corvessa_test(frontend_input_tests LABEL frontend
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/input_test.cpp
  LIBS corvessa_frontend frontend_test_adapter)

corvessa_test(frontend_audio_out_tests LABEL frontend
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_out_test.cpp
  LIBS corvessa_frontend frontend_test_adapter)
# The test replaces operator new to count allocations; GCC then takes the
# free() in its operator delete for a mismatch.
target_compile_options(frontend_audio_out_tests PRIVATE -Wno-mismatched-new-delete)
