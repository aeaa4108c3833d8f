# Input bindings, hotkeys and controllers; sound output.
corvessa_test(frontend_input_tests LABEL frontend
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/input_test.cpp
  LIBS corvessa_frontend frontend_test_adapter)
# The hotkey table is checked against recorded calls, not real slot files and screenshots.
target_link_options(frontend_input_tests PRIVATE
  -Wl,--wrap=_Z9save_sloti -Wl,--wrap=_Z9load_sloti -Wl,--wrap=_Z15take_screenshotv)

corvessa_test(frontend_audio_out_tests LABEL frontend
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_out_test.cpp ${CMAKE_CURRENT_LIST_DIR}/audio_pace_test.cpp
  LIBS corvessa_frontend frontend_test_adapter)
# The test replaces operator new to count allocations; GCC then takes the
# free() in its operator delete for a mismatch.
target_compile_options(frontend_audio_out_tests PRIVATE -Wno-mismatched-new-delete)

# Key events through a real X server reach the game's input word and picture.
find_package(X11 REQUIRED)
add_executable(frontend_keyboard_check ${CMAKE_CURRENT_LIST_DIR}/keyboard_check.cpp)
target_link_libraries(frontend_keyboard_check PRIVATE corvessa_frontend frontend_test_adapter
  corvessa_test_support X11::X11)
add_test(NAME frontend_keyboard_input
  COMMAND xvfb-run -a -s "-screen 0 1280x1024x24" $<TARGET_FILE:frontend_keyboard_check>)
set_tests_properties(frontend_keyboard_input PROPERTIES LABELS frontend TIMEOUT 60
  ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/window_rotation_lsan.supp;SDL_AUDIODRIVER=dummy")
