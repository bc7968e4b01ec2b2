# Fuzz targets of the JSON layer: the text reader (parsed values and records) and the overlay message.
if(TARGET tkm_models)
  tkm_add_fuzzer(tkm_fuzz_json_text
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/json_fuzz.cpp
    LIBS tkm_models
    SEEDS ${CMAKE_CURRENT_LIST_DIR}/seeds/json/text)
  tkm_add_fuzzer(tkm_fuzz_ws_message
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ws_message_fuzz.cpp
    LIBS tkm_models
    SEEDS ${CMAKE_CURRENT_LIST_DIR}/seeds/json/ws_message)
endif()
