#include "commands/image/process_image.hpp"

#include <semaphore>

#include "commands/image/base64.hpp"
#include "commands/image/decode.hpp"
#include "commands/image/jpeg_encode.hpp"
#include "commands/image/resize.hpp"

namespace tkm {
namespace {

using namespace tkm::image;

// A decoded picture may take up to 512 MiB; two at a time keeps several large drops at once
// from exhausting memory.
std::counting_semaphore<2> decode_slots(2);

struct DecodeSlot {
  DecodeSlot() { decode_slots.acquire(); }
  ~DecodeSlot() { decode_slots.release(); }
  DecodeSlot(const DecodeSlot&) = delete;
  DecodeSlot& operator=(const DecodeSlot&) = delete;
};

std::string_view base64_part(std::string_view image_data) {
  const std::size_t comma = image_data.find(',');
  if (comma == std::string_view::npos) return image_data;
  const std::string_view rest = image_data.substr(comma + 1);
  return rest.substr(0, rest.find(','));
}

// Drops alpha (never blended) so that only encoded channels are resampled.
std::vector<std::uint8_t> colour_channels(const DecodedImage& image, std::size_t& channels) {
  const std::size_t in_channels = channel_count(image.layout);
  channels = in_channels >= 3 ? 3 : 1;
  if (channels == in_channels) return image.pixels;
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
  std::vector<std::uint8_t> out(count * channels);
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t c = 0; c < channels; ++c) out[i * channels + c] = image.pixels[i * in_channels + c];
  }
  return out;
}

}  // namespace

Result<std::string> process_image(std::string_view image_data) {
  if (image_data.size() > kMaxImageDataBytes) {
    return failure("Image data too large: " + std::to_string(image_data.size()) + " bytes (max: " +
                   std::to_string(kMaxImageDataBytes) + " bytes)");
  }
  auto bytes = base64_decode_strict(base64_part(image_data));
  if (!bytes) return failure("Failed to decode base64: " + bytes.error());

  const DecodeSlot slot;
  const DecodeLimits limits{kMaxImageSide, kMaxImageSide, 512ull * 1024 * 1024};
  auto decoded = decode_image(*bytes, limits);
  if (!decoded) return failure(std::move(decoded).error());
  bytes->clear();
  bytes->shrink_to_fit();
  DecodedImage& image = *decoded;
  if (image.width > kMaxImageSide || image.height > kMaxImageSide) {
    return failure(dimensions_too_large(image.width, image.height, limits));
  }
  // Shrinking keeps the layout, so a layout JPEG cannot hold is refused at any size.
  if (!is_eight_bit(image.layout)) {
    return failure("Failed to encode image: The color type " + std::string(layout_name(image.layout)) +
                   " is not supported for JPEG");
  }

  std::size_t channels = 0;
  std::vector<std::uint8_t> pixels = colour_channels(image, channels);
  image.pixels = {};
  const Size from{image.width, image.height};
  const Size to = fit_into_box(image.width, image.height, kThumbnailBox);
  if (to != from) pixels = resize_lanczos3(pixels, from, channels, to);

  auto jpeg = encode_jpeg(pixels, to.width, to.height, static_cast<int>(channels), kThumbnailJpegQuality);
  if (!jpeg) return failure("Failed to encode image: " + jpeg.error());
  return "data:image/jpeg;base64," + base64_encode(*jpeg);
}

}  // namespace tkm
