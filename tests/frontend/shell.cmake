corvessa_test(frontend_shell_tests LABEL frontend
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/picture_test.cpp ${CMAKE_CURRENT_LIST_DIR}/pacing_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/command_line_test.cpp
  LIBS corvessa_frontend)

# The test game that drives the frontend in place of the board.
add_library(frontend_test_adapter STATIC ${CMAKE_CURRENT_LIST_DIR}/test_adapter.cpp)
target_include_directories(frontend_test_adapter PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(frontend_test_adapter PUBLIC corvessa_frontend corvessa_test_support)

corvessa_test(frontend_shell_run_tests LABEL frontend
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_run_test.cpp ${CMAKE_CURRENT_LIST_DIR}/presentation_test.cpp
  LIBS corvessa_frontend frontend_test_adapter)
target_compile_definitions(frontend_shell_run_tests PRIVATE SHELL_TEST_DIR="${CMAKE_CURRENT_LIST_DIR}")

# The picture in a real window: a screenshot of the window under Xvfb.
find_package(X11 REQUIRED)
add_executable(frontend_window_rotation_check ${CMAKE_CURRENT_LIST_DIR}/window_rotation_check.cpp)
target_link_libraries(frontend_window_rotation_check PRIVATE corvessa_frontend frontend_test_adapter
  corvessa_test_support X11::X11)
add_test(NAME frontend_window_rotation
  COMMAND xvfb-run -a -s "-screen 0 1280x1024x24" $<TARGET_FILE:frontend_window_rotation_check>)
set_tests_properties(frontend_window_rotation PROPERTIES LABELS frontend TIMEOUT 60
  ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/window_rotation_lsan.supp;SDL_AUDIODRIVER=dummy")

# The window against a 1280 x 800 desktop with a window manager: every window
# size and a reset of the settings leave it inside the work area.
find_library(WINDOW_XTST_LIBRARY NAMES Xtst libXtst.so.6)
if(WINDOW_XTST_LIBRARY)
  add_executable(frontend_window_fit_check ${CMAKE_CURRENT_LIST_DIR}/window_fit_check.cpp)
  target_link_libraries(frontend_window_fit_check PRIVATE corvessa_frontend frontend_test_adapter
    corvessa_test_support X11::X11 ${WINDOW_XTST_LIBRARY})
  add_test(NAME frontend_window_fit
    COMMAND xvfb-run -a -s "-screen 0 1280x800x24" $<TARGET_FILE:frontend_window_fit_check>)
  set_tests_properties(frontend_window_fit PROPERTIES LABELS frontend TIMEOUT 120
    ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/window_rotation_lsan.supp;SDL_AUDIODRIVER=dummy")
endif()
