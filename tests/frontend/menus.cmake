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
  add_library(frontend_window_capture STATIC ${CMAKE_CURRENT_LIST_DIR}/window_capture.cpp)
  target_link_libraries(frontend_window_capture PUBLIC corvessa_frontend frontend_test_adapter X11::X11
    ${MENU_XTST_LIBRARY})
  add_executable(frontend_menu_window_check ${CMAKE_CURRENT_LIST_DIR}/menu_window_check.cpp)
  target_link_libraries(frontend_menu_window_check PRIVATE frontend_window_capture corvessa_test_support)
  add_test(NAME frontend_menu_window
    COMMAND xvfb-run -a -s "-screen 0 1280x1024x24" $<TARGET_FILE:frontend_menu_window_check>)
  set_tests_properties(frontend_menu_window PROPERTIES LABELS frontend TIMEOUT 90
    ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/window_rotation_lsan.supp;SDL_AUDIODRIVER=dummy")
  # Menu text after filtering changes, on the OpenGL renderer (Mesa's software GL under Xvfb).
  add_executable(frontend_text_window_check ${CMAKE_CURRENT_LIST_DIR}/text_window_check.cpp)
  target_link_libraries(frontend_text_window_check PRIVATE frontend_window_capture corvessa_test_support)
  add_test(NAME frontend_text_window
    COMMAND xvfb-run -a -s "-screen 0 1280x1024x24" $<TARGET_FILE:frontend_text_window_check>)
  set_tests_properties(frontend_text_window PROPERTIES LABELS frontend TIMEOUT 180
    ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/window_rotation_lsan.supp;SDL_AUDIODRIVER=dummy")
endif()
