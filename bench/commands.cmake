# Dispatcher overhead and the cost of crash-safe file replacement.
if(TARGET tkm_commands)
  add_executable(tkm_bench_commands ${CMAKE_CURRENT_LIST_DIR}/commands_bench.cpp)
  target_link_libraries(tkm_bench_commands PRIVATE tkm_commands benchmark::benchmark)
endif()
