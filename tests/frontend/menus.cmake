# Menu system, screens, gadgets and frame composition, on SDL's software renderer.
find_package(PNG REQUIRED)
corvessa_test(frontend_menus_tests LABEL frontend
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/menus_test.cpp
  LIBS corvessa_frontend frontend_test_adapter PNG::PNG)
target_compile_definitions(frontend_menus_tests PRIVATE MENU_GOLDEN_DIR="${CMAKE_CURRENT_LIST_DIR}/menu_golden")

# The menus in a real window under Xvfb, driven by key presses through XTEST.
find_package(X11 REQUIRED)
find_library(MENU_XTST_LIBRARY NAMES Xtst libXtst.so.6)
if(MENU_XTST_LIBRARY)
  add_executable(frontend_menu_window_check ${CMAKE_CURRENT_LIST_DIR}/menu_window_check.cpp)
  target_link_libraries(frontend_menu_window_check PRIVATE corvessa_frontend frontend_test_adapter
    corvessa_test_support X11::X11 ${MENU_XTST_LIBRARY})
  add_test(NAME frontend_menu_window
    COMMAND xvfb-run -a -s "-screen 0 1280x1024x24" $<TARGET_FILE:frontend_menu_window_check>)
  set_tests_properties(frontend_menu_window PROPERTIES LABELS frontend TIMEOUT 90
    ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/window_rotation_lsan.supp;TSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/window_tsan.supp;SDL_AUDIODRIVER=dummy")
endif()
