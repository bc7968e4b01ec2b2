# Reading the whole-playlist arguments of save_playlist and save_autosave, beside simdjson.
#   cmake --build build --target tkm_bench_command_args && build/bench/tkm_bench_command_args
if(TARGET tkm_commands)
  find_package(simdjson QUIET)
  if(simdjson_FOUND)
    add_executable(tkm_bench_command_args ${CMAKE_CURRENT_LIST_DIR}/command_args_bench.cpp)
    target_link_libraries(tkm_bench_command_args PRIVATE tkm_commands simdjson::simdjson benchmark::benchmark)
  else()
    message(STATUS "simdjson not found: tkm_bench_command_args is not built")
  endif()
endif()
