# Start-up: the floor the window is measured against, a bare GTK 3 + WebKitGTK 4.1 window
# with the same web view settings (bench/startup.sh runs both).
#   cmake --build build --target tracklume-automation tkm_bench_bare_window && bench/startup.sh
if(TARGET tkm_shell)
  pkg_check_modules(TKM_BARE_WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 libsoup-3.0)
  add_executable(tkm_bench_bare_window ${CMAKE_CURRENT_LIST_DIR}/bare_window.cpp)
  target_link_libraries(tkm_bench_bare_window PRIVATE PkgConfig::TKM_BARE_WEBKIT)
endif()
