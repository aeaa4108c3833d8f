# Machine state save/load with roll-back and rewind snapshots, on the
# synthetic game, and the pinned bytes of its states.
corvessa_test(machine_state_tests LABEL board
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/machine_state_test.cpp ${CMAKE_CURRENT_LIST_DIR}/state_pins_test.cpp
  LIBS corvessa_board_game)
