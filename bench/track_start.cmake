# Track start to overlay latency through the dispatcher and the real server: alone, during big
# saves, with a save hung in a folder that never answers, under a flood of client requests.
#   cmake --build build --target tkm_bench_track_start && build/bench/tkm_bench_track_start
if(TARGET tkm_websocket AND TARGET tkm_commands)
  add_executable(tkm_bench_track_start ${CMAKE_CURRENT_LIST_DIR}/track_start_bench.cpp)
  target_link_libraries(tkm_bench_track_start PRIVATE tkm_websocket tkm_commands)
  target_include_directories(tkm_bench_track_start PRIVATE "${CMAKE_SOURCE_DIR}/tests")
endif()
