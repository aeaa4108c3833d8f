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
  function(menu_window_test name source timeout)
    add_executable(frontend_${name}_check ${source})
    target_link_libraries(frontend_${name}_check PRIVATE frontend_window_capture corvessa_test_support)
    add_test(NAME frontend_${name}
      COMMAND xvfb-run -a -s "-screen 0 1280x1024x24" $<TARGET_FILE:frontend_${name}_check>)
    set_tests_properties(frontend_${name} PROPERTIES LABELS frontend TIMEOUT ${timeout}
      ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/window_rotation_lsan.supp;SDL_AUDIODRIVER=dummy")
  endfunction()
  menu_window_test(menu_window ${CMAKE_CURRENT_LIST_DIR}/menu_window_check.cpp 90)
  # Menu text after filtering changes, on the OpenGL renderer (Mesa's software GL under Xvfb).
  menu_window_test(text_window ${CMAKE_CURRENT_LIST_DIR}/text_window_check.cpp 180)
endif()
