# The board object, memory map and frame stepping, driven by a synthetic game
# of the project's own (synthetic_game.c) built at test time.
add_library(corvessa_board_game STATIC ${CMAKE_CURRENT_LIST_DIR}/board_game.cpp)
target_link_libraries(corvessa_board_game PUBLIC corvessa_board corvessa_synthetic_roms corvessa_test_support)
sh3_images(corvessa_board_game SOURCES ${CMAKE_CURRENT_LIST_DIR}/synthetic_game.c)

corvessa_test(board_tests LABEL board
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/board_test.cpp ${CMAKE_CURRENT_LIST_DIR}/memory_map_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/board_game_test.cpp
  LIBS corvessa_board_game corvessa_synthetic_roms)
