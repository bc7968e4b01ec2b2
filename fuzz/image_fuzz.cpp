// Picture bytes of any kind: the format sniffer, every decoder behind it, and for pictures
// that decode, the shrink and the JPEG encoder. Limits are lower than the command's so that
// a run fits the fuzzer's memory budget; the code paths are the same.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "commands/image/decode.hpp"
#include "commands/image/jpeg_encode.hpp"
#include "commands/image/resize.hpp"
#include "commands/image/sniff.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tkm::image;
  const std::span<const std::uint8_t> bytes(data, size);
  (void)sniff_format(bytes);
  const DecodeLimits limits{2048, 2048, 48ull * 1024 * 1024};
  // Like the command: decoders that can hand rows over feed the shrinker directly.
  std::optional<Lanczos3Shrinker> shrinker;
  RowSink sink;
  sink.begin = [&](std::uint32_t width, std::uint32_t height, PixelLayout layout) {
    const Size to = fit_into_box(width, height, 64);
    if (!is_eight_bit(layout) || to == Size{width, height}) return false;
    shrinker.emplace(Size{width, height}, channel_count(layout), channel_count(layout) >= 3 ? 3 : 1, to);
    return true;
  };
  sink.row = [&](const std::uint8_t* row) { shrinker->push_row(row); };
  auto image = decode_image(bytes, limits, &sink);
  if (!image) return 0;
  // Every decoder refuses a size beyond the limits before it takes pixel memory.
  if (image->width > limits.max_width || image->height > limits.max_height) __builtin_trap();
  if (shrinker) {
    if (!shrinker->complete() || !image->pixels.empty()) __builtin_trap();
    (void)shrinker->take_result();
    return 0;
  }
  if (image->pixels.size() != static_cast<std::size_t>(image->width) * image->height * bytes_per_pixel(image->layout)) {
    __builtin_trap();
  }
  if (!is_eight_bit(image->layout)) return 0;
  const std::size_t channels = channel_count(image->layout);
  if (channels != 1 && channels != 3) return 0;
  const Size to = fit_into_box(image->width, image->height, 64);
  const auto small = resize_lanczos3(image->pixels, {image->width, image->height}, channels, to);
  (void)encode_jpeg(small, to.width, to.height, static_cast<int>(channels), 75);
  return 0;
}
