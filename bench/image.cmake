# process_image against ImageMagick and libvips on the same 4000x3000 pictures.
if(TARGET tkm_image)
  pkg_check_modules(TKM_IMAGE_BENCH_LIBS REQUIRED IMPORTED_TARGET libpng libturbojpeg vips)
  add_executable(tkm_bench_image ${CMAKE_CURRENT_LIST_DIR}/image_bench.cpp)
  target_link_libraries(tkm_bench_image PRIVATE tkm_image PkgConfig::TKM_IMAGE_BENCH_LIBS benchmark::benchmark)
endif()
