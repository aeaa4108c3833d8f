# The synthetic game of the board tests, run headless on the interpreter.
if(TARGET corvessa_board_game)
  corvessa_bench(bench_board SOURCES ${CMAKE_CURRENT_LIST_DIR}/board_bench.cpp LIBS corvessa_board_game)
endif()
