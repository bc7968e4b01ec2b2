// Picture bytes of any kind: the format sniffer, every decoder behind it, and for pictures
// that decode, the shrink and the JPEG encoder. Limits are lower than the command's so that
// a run fits the fuzzer's memory budget; the code paths are the same.
#include <cstddef>
#include <cstdint>
#include <span>

#include "image/decode.hpp"
#include "image/jpeg_encode.hpp"
#include "image/sniff.hpp"
#include "image/thumbnail.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tkm::image;
  const std::span<const std::uint8_t> bytes(data, size);
  (void)sniff_format(bytes);
  const DecodeLimits limits{2048, 2048, 48ull * 1024 * 1024};
  // As the command does it, rows handed straight to the shrinker where the decoder can.
  auto thumbnail = decode_into_box(bytes, 64, limits);
  if (thumbnail && thumbnail->channels != 0) {
    const Size to = thumbnail->size;
    if (to.width > 64 || to.height > 64 || thumbnail->pixels.size() != std::size_t{to.width} * to.height * thumbnail->channels) {
      __builtin_trap();
    }
    (void)encode_jpeg(thumbnail->pixels, to.width, to.height, static_cast<int>(thumbnail->channels), 75);
  }
  // Without a sink every decoder gives the whole picture, within the limits.
  auto image = decode_image(bytes, limits);
  if (!image) return 0;
  if (image->width > limits.max_width || image->height > limits.max_height) __builtin_trap();
  if (image->pixels.size() != static_cast<std::size_t>(image->width) * image->height * bytes_per_pixel(image->layout)) {
    __builtin_trap();
  }
  return 0;
}
