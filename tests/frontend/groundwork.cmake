# Paths, files, data folder, log, settings store, game profiles and PNG writer.
# The system interpreter first: it starts fast and is the one CI installs.
find_program(GROUNDWORK_PY python3 HINTS /usr/bin)
find_program(GROUNDWORK_PNGCHECK pngcheck)
find_package(PNG)

set(groundwork_dir ${CMAKE_CURRENT_LIST_DIR})
corvessa_test(frontend_groundwork_tests LABEL frontend
  SOURCES ${groundwork_dir}/paths_test.cpp ${groundwork_dir}/files_test.cpp ${groundwork_dir}/log_test.cpp
          ${groundwork_dir}/data_folder_test.cpp ${groundwork_dir}/settings_test.cpp
          ${groundwork_dir}/profiles_test.cpp ${groundwork_dir}/png_test.cpp
          ${groundwork_dir}/groundwork_fuzz.cpp ${groundwork_dir}/groundwork_fuzz_test.cpp
  LIBS corvessa_frontend ZLIB::ZLIB)
target_compile_definitions(frontend_groundwork_tests PRIVATE GROUNDWORK_TEST_DIR="${groundwork_dir}")
if(GROUNDWORK_PY)
  target_compile_definitions(frontend_groundwork_tests PRIVATE PYTHON3="${GROUNDWORK_PY}")
endif()
if(GROUNDWORK_PNGCHECK)
  target_compile_definitions(frontend_groundwork_tests PRIVATE PNGCHECK="${GROUNDWORK_PNGCHECK}")
endif()
if(PNG_FOUND)
  target_compile_definitions(frontend_groundwork_tests PRIVATE HAVE_LIBPNG=1)
  target_link_libraries(frontend_groundwork_tests PRIVATE PNG::PNG)
endif()
