corvessa_bench(bench_frontend_menus SOURCES ${CMAKE_CURRENT_LIST_DIR}/menus_bench.cpp LIBS corvessa_frontend)
