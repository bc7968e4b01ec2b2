#include "commands/image/process_image.hpp"

#include <new>
#include <optional>

#include "commands/image/base64.hpp"
#include "commands/image/decode.hpp"
#include "commands/image/jpeg_encode.hpp"
#include "commands/image/resize.hpp"

namespace tkm {
namespace {

using namespace tkm::image;

std::string_view base64_part(std::string_view image_data) {
  const std::size_t comma = image_data.find(',');
  if (comma == std::string_view::npos) return image_data;
  const std::string_view rest = image_data.substr(comma + 1);
  return rest.substr(0, rest.find(','));
}

// Keeps the encoded channels of a picture that is not shrunk: alpha is dropped, never blended.
std::vector<std::uint8_t> colour_channels(DecodedImage& image, std::size_t channels) {
  const std::size_t in_channels = channel_count(image.layout);
  if (channels == in_channels) return std::move(image.pixels);
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
  std::vector<std::uint8_t> out(count * channels);
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t c = 0; c < channels; ++c) out[i * channels + c] = image.pixels[i * in_channels + c];
  }
  return out;
}

std::size_t encoded_channels(PixelLayout layout) { return channel_count(layout) >= 3 ? 3 : 1; }

Result<std::string> shrink_and_encode(std::string_view image_data) {
  if (image_data.size() > kMaxImageDataBytes) {
    return failure("Image data too large: " + std::to_string(image_data.size()) + " bytes (max: " +
                   std::to_string(kMaxImageDataBytes) + " bytes)");
  }
  auto bytes = base64_decode_strict(base64_part(image_data));
  if (!bytes) return failure("Failed to decode base64: " + bytes.error());

  const DecodeLimits limits{kMaxImageSide, kMaxImageSide, 512ull * 1024 * 1024};
  // Decoders that can hand rows over feed the shrinker directly, so a large picture is never
  // held whole; the others give the whole picture, shrunk below.
  std::optional<Lanczos3Shrinker> shrinker;
  RowSink sink;
  sink.begin = [&](std::uint32_t width, std::uint32_t height, PixelLayout layout) {
    const Size to = fit_into_box(width, height, kThumbnailBox);
    if (!is_eight_bit(layout) || to == Size{width, height}) return false;
    shrinker.emplace(Size{width, height}, channel_count(layout), encoded_channels(layout), to);
    return true;
  };
  sink.row = [&](const std::uint8_t* row) { shrinker->push_row(row); };
  auto decoded = decode_image(*bytes, limits, &sink);
  if (!decoded) return failure(std::move(decoded).error());
  *bytes = {};
  // Every decoder has checked the size against `limits` before taking pixel memory.
  DecodedImage& image = *decoded;
  // Shrinking keeps the layout, so a layout JPEG cannot hold is refused at any size.
  if (!is_eight_bit(image.layout)) {
    return failure("Failed to encode image: The color type " + std::string(layout_name(image.layout)) +
                   " is not supported for JPEG");
  }

  const std::size_t channels = encoded_channels(image.layout);
  const Size from{image.width, image.height};
  const Size to = fit_into_box(image.width, image.height, kThumbnailBox);
  std::vector<std::uint8_t> pixels;
  if (shrinker) {
    if (!shrinker->complete()) return failure("Failed to load image: the decoder stopped before the last row");
    pixels = shrinker->take_result();
  } else if (to != from) {
    Lanczos3Shrinker whole(from, channel_count(image.layout), channels, to);
    const std::size_t stride = static_cast<std::size_t>(image.width) * bytes_per_pixel(image.layout);
    for (std::uint32_t y = 0; y < image.height; ++y) whole.push_row(image.pixels.data() + y * stride);
    image.pixels = {};
    pixels = whole.take_result();
  } else {
    pixels = colour_channels(image, channels);
  }

  auto jpeg = encode_jpeg(pixels, to.width, to.height, static_cast<int>(channels), kThumbnailJpegQuality);
  if (!jpeg) return failure("Failed to encode image: " + jpeg.error());
  return "data:image/jpeg;base64," + base64_encode(*jpeg);
}

}  // namespace

Result<std::string> process_image(std::string_view image_data) {
  try {
    return shrink_and_encode(image_data);
  } catch (const std::bad_alloc&) {
    // Decoding has its own limits; this is the machine running short elsewhere.
    return failure("Failed to encode image: out of memory");
  }
}

}  // namespace tkm
