corvessa_test(frontend_shell_tests LABEL frontend
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/picture_test.cpp ${CMAKE_CURRENT_LIST_DIR}/pacing_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/command_line_test.cpp
  LIBS corvessa_frontend)
