/*
 * Decodes a picture and brings it into a square box, shrinking rows as the decoder delivers them
 * where it can. decode_into_box hands the decoder three callbacks that share target and shrinker:
 * least_size fixes the target, begin sets up the shrinker and row feeds it. If the decoder keeps
 * the picture whole instead, it is shrunk afterwards or, when it already fits, only stripped of
 * alpha.
 */
#include "image/thumbnail.hpp"

#include <algorithm>
#include <optional>

#include "image/decode.hpp"

namespace tkm::image {
namespace {

// Grey with alpha keeps 1 channel and RGBA keeps 3, the two counts encode_jpeg takes.
std::size_t kept_channels(PixelLayout layout) { return channel_count(layout) >= 3 ? 3 : 1; }

// Keeps the encoded channels of a picture that is not shrunk: alpha is dropped, never blended.
std::vector<std::uint8_t> colour_channels(DecodedImage& image, std::size_t channels) {
  const std::size_t in_channels = channel_count(image.layout);
  // With nothing to drop, the pixels are moved out and image is left without them.
  if (channels == in_channels) return std::move(image.pixels);
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
  std::vector<std::uint8_t> out(count * channels);
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t c = 0; c < channels; ++c) out[i * channels + c] = image.pixels[i * in_channels + c];
  }
  return out;
}

}  // namespace

Result<Thumbnail> decode_into_box(std::span<const std::uint8_t> bytes, std::uint32_t box, const DecodeLimits& limits) {
  std::optional<Size> target;
  std::optional<Lanczos3Shrinker> shrinker;
  RowSink sink;
  // Rows reduced while decoding keep at least twice the target size each way, so that Lanczos3
  // still has the detail it needs for the last step.
  sink.least_size = [&](std::uint32_t width, std::uint32_t height) {
    target = fit_into_box(width, height, box);
    return RowsSize{std::min(width, 2 * target->width), std::min(height, 2 * target->height)};
  };
  sink.begin = [&](std::uint32_t width, std::uint32_t height, PixelLayout layout) {
    if (!is_eight_bit(layout)) return true;  // decoded to the end, the rows dropped
    // The decoder may have reduced the rows already, so a target worked out from the full size
    // takes precedence: a 1000x800 picture has the target 200x160 even if it arrives as 500x400.
    const Size to = target ? *target : fit_into_box(width, height, box);
    // Already at its target, so the decoder is told to keep it whole and the last branch below
    // takes it.
    if (to == Size{width, height}) return false;
    shrinker.emplace(Size{width, height}, channel_count(layout), kept_channels(layout), to);
    return true;
  };
  sink.row = [&](const std::uint8_t* row) {
    if (shrinker) shrinker->push_row(row);
  };
  auto decoded = decode_image(bytes, limits, &sink);
  if (!decoded) return failure(std::move(decoded).error());
  DecodedImage& image = *decoded;

  Thumbnail out;
  out.layout = image.layout;
  out.size = fit_into_box(image.width, image.height, box);
  // Returned without pixels and with channels untouched; process_image refuses a thumbnail whose
  // channels is 0.
  if (!is_eight_bit(image.layout)) return out;
  out.channels = kept_channels(image.layout);
  if (shrinker) {
    // If input rows are missing, the last output rows have not been written yet.
    if (!shrinker->complete()) return failure("Failed to load image: the decoder stopped before the last row");
    out.pixels = shrinker->take_result();
  } else if (out.size != Size{image.width, image.height}) {
    Lanczos3Shrinker whole({image.width, image.height}, channel_count(image.layout), out.channels, out.size);
    const std::size_t stride = static_cast<std::size_t>(image.width) * bytes_per_pixel(image.layout);
    for (std::uint32_t y = 0; y < image.height; ++y) whole.push_row(image.pixels.data() + y * stride);
    image.pixels = {};
    out.pixels = whole.take_result();
  } else {
    out.pixels = colour_channels(image, out.channels);
  }
  return out;
}

}  // namespace tkm::image
