# Machine state save/load and rewind snapshots of the synthetic game.
if(TARGET corvessa_board_game)
  corvessa_bench(bench_machine_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/machine_state_bench.cpp LIBS corvessa_board_game)
endif()
