# Interface drawing layer, font atlas and UTF-8 decoding.
find_package(PNG REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
corvessa_test(test_frontend_ui LABEL frontend
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_draw_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/font_atlas_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ui_layout_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/utf8_test.cpp
  LIBS corvessa_frontend PNG::PNG)
target_compile_definitions(test_frontend_ui PRIVATE
  UI_TEST_OUT_DIR="${CMAKE_CURRENT_BINARY_DIR}"
  UTF8_ORACLE_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/utf8_oracle.py"
  PYTHON3_EXE="${Python3_EXECUTABLE}")
