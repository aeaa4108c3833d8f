# ROM-set catalogue, check and loader, and the synthetic sets other tests can use.
add_library(corvessa_synthetic_roms STATIC ${CMAKE_CURRENT_SOURCE_DIR}/synthetic_roms.cpp)
target_link_libraries(corvessa_synthetic_roms PUBLIC corvessa_board corvessa_test_support ZLIB::ZLIB)
# Built sets are cached here and shared by every test process.
target_compile_definitions(corvessa_synthetic_roms PRIVATE SYNTHETIC_ROM_DIR="${CMAKE_BINARY_DIR}/synthetic_roms")
sh3_images(corvessa_synthetic_roms SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/synthetic_boot.s)
# Debian's interpreter first: a version manager's shim in PATH can take longer to start than the test.
find_program(ROM_TEST_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(ROM_TEST_PYTHON3 python3 REQUIRED)
# The sound ROM's phrase: a 500 Hz tone encoded by twolame at build time, four
# frames cut from the middle of the encoding (the last one 35 rows long, which
# ends the phrase) so that it loops without a seam, with mpg123's decoding of
# the same frames beside it.
set(SYNTHETIC_PHRASE_DIR ${CMAKE_CURRENT_BINARY_DIR}/phrase)
set(SYNTHETIC_PHRASE_FILES ${SYNTHETIC_PHRASE_DIR}/tone500.amm ${SYNTHETIC_PHRASE_DIR}/tone500.ref
    ${SYNTHETIC_PHRASE_DIR}/tone500.txt)
add_custom_command(OUTPUT ${SYNTHETIC_PHRASE_FILES}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${SYNTHETIC_PHRASE_DIR}
  COMMAND ${ROM_TEST_PYTHON3} ${PROJECT_SOURCE_DIR}/tests/sound/amm_tool.py stream ${SYNTHETIC_PHRASE_DIR} tone500
          --rate 16000 --mode m --bitrate 64 --signal sine --hz 500 --seconds 0.5 --pack --skip 2 --keep 4
          --last-rows 35
  DEPENDS ${PROJECT_SOURCE_DIR}/tests/sound/amm_tool.py VERBATIM)
add_custom_target(corvessa_synthetic_phrase DEPENDS ${SYNTHETIC_PHRASE_FILES})
add_dependencies(corvessa_synthetic_roms corvessa_synthetic_phrase)
target_compile_definitions(corvessa_synthetic_roms PRIVATE SYNTHETIC_PHRASE_DIR="${SYNTHETIC_PHRASE_DIR}")

corvessa_test(rom_sets_tests LABEL board
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/rom_sets_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/rom_archive_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/synthetic_roms_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/synthetic_sound_test.cpp
  LIBS corvessa_board corvessa_synthetic_roms)
target_compile_definitions(rom_sets_tests PRIVATE PYTHON3="${ROM_TEST_PYTHON3}")
