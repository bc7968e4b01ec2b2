# The overlay server's text rules (request triage, paths, routes, origins) on any request head.
if(TARGET tkm_overlay_http)
  tkm_add_fuzzer(tkm_fuzz_overlay_http
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/overlay_http_fuzz.cpp
    LIBS tkm_overlay_http tkm_base
    SEEDS ${CMAKE_CURRENT_LIST_DIR}/seeds/overlay_http)
endif()
