# Menu system, screens, gadgets and frame composition, on SDL's software renderer.
find_package(PNG REQUIRED)
corvessa_test(frontend_menus_tests LABEL frontend
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/menus_test.cpp
  LIBS corvessa_frontend frontend_test_adapter PNG::PNG)
target_compile_definitions(frontend_menus_tests PRIVATE MENU_GOLDEN_DIR="${CMAKE_CURRENT_LIST_DIR}/menu_golden")
