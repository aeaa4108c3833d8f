# The synthetic game on translated code against the interpreter, and the
# board's recompiler seams: power-on translation, per-frame service, the
# fallback after a failed compile and the code-map test of RAM writes.
corvessa_test(recomp_board_tests LABEL board
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/recomp_board_test.cpp
  LIBS corvessa_board_game corvessa_recomp)
