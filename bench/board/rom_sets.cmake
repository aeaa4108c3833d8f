# Checking and loading a full-size synthetic set; the sets come from the test-side generator.
if(TARGET corvessa_synthetic_roms)
  corvessa_bench(bench_rom_sets SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/rom_sets_bench.cpp
    LIBS corvessa_board corvessa_synthetic_roms)
endif()
