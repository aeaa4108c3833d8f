# The synthetic game's frames per second, interpreted against translated.
if(TARGET corvessa_board_game)
  corvessa_bench(bench_board_recomp SOURCES ${CMAKE_CURRENT_LIST_DIR}/recomp_board_bench.cpp
    LIBS corvessa_board_game corvessa_recomp)
endif()
