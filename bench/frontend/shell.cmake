# The test game comes from the tests folder; without the tests there is nothing to drive.
if(TARGET frontend_test_adapter)
  corvessa_bench(bench_frontend_shell SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_bench.cpp
    LIBS corvessa_frontend frontend_test_adapter corvessa_test_support)
endif()
