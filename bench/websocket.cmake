# Overlay broadcast: latency and sustained rate to 20 WebSocket clients, against a small Node `ws`
# broadcast server under the same load (needs node and the root node_modules); then through the
# dispatcher, with and without eight pictures being processed.
#   cmake --build build --target tkm_bench_websocket && build/bench/tkm_bench_websocket
if(TARGET tkm_websocket AND TARGET tkm_commands)
  add_executable(tkm_bench_websocket ${CMAKE_CURRENT_LIST_DIR}/ws_broadcast_bench.cpp)
  target_link_libraries(tkm_bench_websocket PRIVATE tkm_websocket tkm_commands)
  # scripts/build.sh configures with the Node that scripts/node-env.sh chose; without it, PATH's.
  find_program(TKM_NODE node)
  if(NOT TKM_NODE)
    set(TKM_NODE node)
  endif()
  target_compile_definitions(tkm_bench_websocket PRIVATE
    TKM_WS_NODE_SERVER="${CMAKE_CURRENT_LIST_DIR}/ws_node_server.mjs" TKM_WS_NODE="${TKM_NODE}")
endif()
