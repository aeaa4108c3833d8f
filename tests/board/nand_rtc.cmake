corvessa_test(nand_rtc_tests LABEL board
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/nand_flash_test.cpp ${CMAKE_CURRENT_LIST_DIR}/rtc9701_test.cpp
  LIBS corvessa_board)
