corvessa_test(frontend_persistence_tests LABEL frontend
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/persistence_test.cpp
  LIBS corvessa_frontend frontend_test_adapter)
target_compile_definitions(frontend_persistence_tests PRIVATE PERSIST_TEST_DIR="${CMAKE_CURRENT_LIST_DIR}")
