corvessa_bench(bench_frontend_ui SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_draw_bench.cpp LIBS corvessa_frontend)
