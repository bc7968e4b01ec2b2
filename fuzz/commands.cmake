# Command arguments through the real dispatcher (commands without file effects) and font names.
if(TARGET tkm_commands)
  tkm_add_fuzzer(tkm_fuzz_command_args
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/command_args_fuzz.cpp
    LIBS tkm_commands
    SEEDS ${CMAKE_CURRENT_LIST_DIR}/seeds/command_args)
endif()
