# Input bindings, hotkeys and controllers; sound output.
corvessa_test(frontend_input_tests LABEL frontend
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/input_test.cpp
  LIBS corvessa_frontend frontend_test_adapter)
