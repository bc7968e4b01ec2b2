# JSON layer: reading and writing the playlist file against nlohmann::json on the same texts.
#   cmake --build build --target tkm_bench_json && build/bench/tkm_bench_json
if(TARGET tkm_models)
  add_executable(tkm_bench_json ${CMAKE_CURRENT_LIST_DIR}/json_bench.cpp)
  target_link_libraries(tkm_bench_json PRIVATE tkm_models benchmark::benchmark)
  find_package(nlohmann_json 3 QUIET)
  if(nlohmann_json_FOUND)
    target_link_libraries(tkm_bench_json PRIVATE nlohmann_json::nlohmann_json)
    target_compile_definitions(tkm_bench_json PRIVATE TKM_BENCH_NLOHMANN=1)
  endif()
endif()
