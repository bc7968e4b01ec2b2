# The overlay server's reading of any request head (Beast's parser and the count of its limit), its
# paths, routes, hosts and origins.
if(TARGET tkm_overlay_http)
  tkm_add_fuzzer(tkm_fuzz_overlay_http
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/overlay_http_fuzz.cpp
    LIBS tkm_overlay_http tkm_base
    SEEDS ${CMAKE_CURRENT_LIST_DIR}/seeds/overlay_http)
endif()
