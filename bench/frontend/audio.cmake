# The sound output's work per frame.
if(TARGET frontend_test_adapter)
  corvessa_bench(bench_frontend_audio SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_bench.cpp
    LIBS corvessa_frontend frontend_test_adapter)
endif()
