// tkm-picture-files DIR: writes the pictures the window tests and benches need that no ordinary
// encoder makes, or that take one too long:
//   brand-late.avif  a red 300x150 AVIF whose "ftyp" box names AVIF only after ten other brands,
//                    past its first 48 bytes
//   frame-huge.avif  an AVIF that declares 64x64 over an AV1 stream of frames up to 16384x16384
//   photo-49mp.jpg   a 7000x7000 JPEG of gradients and grain, as a camera's photo
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "image_fixtures.hpp"

namespace fx = tkm::image::fixtures;

namespace {

fx::Bytes photo(std::uint32_t width, std::uint32_t height) {
  fx::Bytes rgb(std::size_t{width} * height * 3);
  std::uint32_t state = 12345;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      state = state * 1664525u + 1013904223u;
      const int grain = static_cast<int>(state >> 29);
      std::uint8_t* px = &rgb[(std::size_t{y} * width + x) * 3];
      px[0] = static_cast<std::uint8_t>(std::min(255u, x * 200 / width + grain));
      px[1] = static_cast<std::uint8_t>(std::min(255u, y * 180 / height + grain));
      px[2] = static_cast<std::uint8_t>(std::min(255u, (x + y) * 120 / (width + height) + 60 + grain));
    }
  }
  return fx::jpeg(width, height, 3, rgb, 90);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tkm-picture-files DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  auto write = [&](const char* name, const fx::Bytes& bytes) {
    std::ofstream out(dir / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
  };
  fx::AvifForm late;
  late.brands = {"mif1", "miaf", "MA1B", "MA1A", "heic", "heix", "msf1", "iso8", "iso9", "isoa", "avif"};
  late.declared_width = 300;
  late.declared_height = 150;
  late.av1 = fx::av1_still(300, 150, 81, 90, 240);
  fx::AvifForm huge;
  huge.declared_width = 64;
  huge.declared_height = 64;
  huge.av1 = fx::av1_still(64, 64, 81, 90, 240, 16384, 16384);
  const bool written = write("brand-late.avif", fx::avif(late)) && write("frame-huge.avif", fx::avif(huge)) &&
                       write("photo-49mp.jpg", photo(7000, 7000));
  return written ? 0 : 1;
}
