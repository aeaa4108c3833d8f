# ROM-set catalogue, check and loader, and the synthetic sets other tests can use.
add_library(corvessa_synthetic_roms STATIC ${CMAKE_CURRENT_SOURCE_DIR}/synthetic_roms.cpp)
target_link_libraries(corvessa_synthetic_roms PUBLIC corvessa_board corvessa_test_support ZLIB::ZLIB)
# Built sets are cached here and shared by every test process.
target_compile_definitions(corvessa_synthetic_roms PRIVATE SYNTHETIC_ROM_DIR="${CMAKE_BINARY_DIR}/synthetic_roms")
sh3_images(corvessa_synthetic_roms SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/synthetic_boot.s)

corvessa_test(rom_sets_tests LABEL board
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/rom_sets_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/rom_archive_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/synthetic_roms_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/rom_crc32_test.cpp
  LIBS corvessa_board corvessa_synthetic_roms ZLIB::ZLIB)
# Debian's interpreter first: a version manager's shim in PATH can take longer to start than the test.
find_program(ROM_TEST_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(ROM_TEST_PYTHON3 python3 REQUIRED)
target_compile_definitions(rom_sets_tests PRIVATE PYTHON3="${ROM_TEST_PYTHON3}")
