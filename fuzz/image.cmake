# Picture decoding (sniffer, own decoders, libraries behind them) and strict Base64.
if(TARGET tkm_image)
  tkm_add_fuzzer(tkm_fuzz_image
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/image_fuzz.cpp
    LIBS tkm_image
    SEEDS ${CMAKE_CURRENT_LIST_DIR}/seeds/image)
  tkm_add_fuzzer(tkm_fuzz_image_base64
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/image_base64_fuzz.cpp
    LIBS tkm_base
    SEEDS ${CMAKE_CURRENT_LIST_DIR}/seeds/image_base64)
endif()
