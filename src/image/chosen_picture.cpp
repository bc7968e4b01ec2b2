/*
 * Turns the bytes of a picture file into a data URL holding a small square JPEG. The bytes are
 * checked for size and kind, then decoded row by row into a Squarer, whose sink callbacks bring
 * rows to 8-bit grey or RGB and feed a Lanczos3 shrinker. Once the last row is in, the square is
 * turned upright and encoded. The callbacks capture a pointer to their Squarer, so it has to stay
 * in place while decoding runs.
 */
#include "image/chosen_picture.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "base/base64.hpp"
#include "image/decode.hpp"
#include "image/jpeg_encode.hpp"
#include "image/process_image.hpp"
#include "image/resize.hpp"
#include "image/sniff.hpp"

namespace tkm {
namespace {

using namespace tkm::image;

// Kinds outside this list are refused even where decode_image has a decoder for them, as with TIFF
// or QOI. Unknown also gives false, and the caller words that case separately.
bool taken_kind(ImageFormat format) {
  switch (format) {
    case ImageFormat::Jpeg:
    case ImageFormat::Png:
    case ImageFormat::WebP:
    case ImageFormat::Gif:
    case ImageFormat::Bmp:
    case ImageFormat::Ico:
    case ImageFormat::Cur:
    case ImageFormat::Avif: return true;
    default: return false;
  }
}

template <class Sample>
float unit(Sample v) {
  // Integer samples land in 0..1 by the division alone. Floats can lie outside it, and NaN needs
  // its own test because a clamp does not remove it.
  if constexpr (std::is_same_v<Sample, std::uint8_t>) return v / 255.0f;
  else if constexpr (std::is_same_v<Sample, std::uint16_t>) return v / 65535.0f;
  else return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
}

// One decoded row as 8-bit grey or RGB, each sample multiplied by its alpha: the picture laid on
// black, as a canvas without a background is encoded.
template <class Sample>
void onto_black(const std::uint8_t* in, std::size_t width, std::size_t channels, std::uint8_t* out) {
  // The row must be aligned for Sample and hold width * channels samples; out receives width *
  // colours bytes, as alpha is folded in and dropped. An 8-bit sample of 200 under alpha 128
  // becomes 200 * 128 / 255, rounded to 100.
  const auto* samples = reinterpret_cast<const Sample*>(in);
  const bool alpha = channels == 2 || channels == 4;
  const std::size_t colours = alpha ? channels - 1 : channels;
  for (std::size_t x = 0; x < width; ++x, samples += channels) {
    const float a = alpha ? unit(samples[colours]) : 1.0f;
    for (std::size_t c = 0; c < colours; ++c) {
      *out++ = static_cast<std::uint8_t>(std::lround(unit(samples[c]) * a * 255.0f));
    }
  }
}

// Takes the rows of any layout and shrinks them onto the square as they come.
struct Squarer {
  std::optional<std::uint32_t> side;
  std::optional<Lanczos3Shrinker> shrinker;
  PixelLayout layout = PixelLayout::Rgb8;
  std::uint32_t width = 0;
  std::size_t channels = 0;
  // Stays empty for L8 and Rgb8 rows, which is how the row callback knows to pass them on
  // unconverted.
  std::vector<std::uint8_t> converted;

  static std::uint32_t side_of(std::uint32_t width, std::uint32_t height) {
    return std::min({width, height, kChosenPictureSide});
  }

  RowSink sink() {
    RowSink sink;
    // Rows reduced while decoding keep at least twice the square's side each way.
    sink.least_size = [this](std::uint32_t w, std::uint32_t h) {
      // A 4000x3000 picture gives side 200 and asks for at least 400x400; a 150x3000 one gives
      // side 150 and asks for 150x300, since its width cannot be doubled.
      side = side_of(w, h);
      return RowsSize{std::min(w, 2 * *side), std::min(h, 2 * *side)};
    };
    sink.begin = [this](std::uint32_t w, std::uint32_t h, PixelLayout rows_layout) {
      // A side settled by least_size is kept; without that call it comes from the size the rows
      // begin with.
      if (!side) side = side_of(w, h);
      layout = rows_layout;
      width = w;
      channels = channel_count(rows_layout) >= 3 ? 3 : 1;
      if (rows_layout != PixelLayout::L8 && rows_layout != PixelLayout::Rgb8) converted.resize(std::size_t{w} * channels);
      shrinker.emplace(Size{w, h}, channels, channels, Size{*side, *side});
      return true;
    };
    sink.row = [this](const std::uint8_t* row) {
      if (converted.empty()) return shrinker->push_row(row);
      const std::size_t in_channels = channel_count(layout);
      if (is_eight_bit(layout)) onto_black<std::uint8_t>(row, width, in_channels, converted.data());
      else if (layout == PixelLayout::Rgb32F || layout == PixelLayout::Rgba32F) onto_black<float>(row, width, in_channels, converted.data());
      else onto_black<std::uint16_t>(row, width, in_channels, converted.data());
      shrinker->push_row(converted.data());
    };
    return sink;
  }
};

// The square turned upright from its Exif orientation (2-8: mirrored, turned or both). A square
// keeps its size whichever way it turns, and squeezing each side then turning gives what turning
// then squeezing would.
std::vector<std::uint8_t> upright(const std::vector<std::uint8_t>& square, std::uint32_t side, std::size_t channels,
                                  std::uint8_t orientation) {
  if (orientation < 2 || orientation > 8) return square;
  std::vector<std::uint8_t> out(square.size());
  const std::uint32_t last = side - 1;
  for (std::uint32_t y = 0; y < side; ++y) {
    for (std::uint32_t x = 0; x < side; ++x) {
      // The stored column and row that show at (x, y).
      std::uint32_t column = x, row = y;
      // With orientation 6 and side 200, output pixel (0, 0) reads column 0, row 199: the stored
      // bottom left moves to the top left, a quarter turn clockwise.
      switch (orientation) {
        case 2: column = last - x; break;
        case 3: column = last - x; row = last - y; break;
        case 4: row = last - y; break;
        case 5: column = y; row = x; break;
        case 6: column = y; row = last - x; break;
        case 7: column = last - y; row = last - x; break;
        case 8: column = last - y; row = x; break;
      }
      std::memcpy(&out[(std::size_t{y} * side + x) * channels], &square[(std::size_t{row} * side + column) * channels], channels);
    }
  }
  return out;
}

Result<std::string> square(std::span<const std::uint8_t> file) {
  if (file.size() > kMaxChosenFileBytes) {
    return failure("Picture file is larger than 64 MiB: " + std::to_string(file.size()) + " bytes");
  }
  const ImageFormat format = sniff_format(file);
  if (!taken_kind(format)) {
    if (format == ImageFormat::Unknown) return failure("Failed to load image: The image format could not be determined");
    return failure("Failed to load image: " + std::string(format_name(format)) + " is not a kind the picture dialog takes");
  }
  DecodeLimits limits;
  // Both side limits are opened fully so that the pixel count decides: 50000x1000 is exactly
  // 50,000,000 and passes that check, 50001x1000 does not.
  limits.max_width = UINT32_MAX;
  limits.max_height = UINT32_MAX;
  limits.max_held_bytes = kMaxHeldImageBytes;
  limits.max_pixels = kMaxChosenPicturePixels;
  limits.refuse_missing_data = true;
  Squarer squarer;
  RowSink sink = squarer.sink();
  auto decoded = decode_image(file, limits, &sink);
  if (!decoded) return std::move(decoded).failure();
  // No shrinker means begin was never called; an incomplete one means rows are still missing, so
  // there is no finished square to take.
  if (!squarer.shrinker || !squarer.shrinker->complete()) {
    return failure("Failed to load image: the decoder stopped before the last row");
  }
  const std::uint32_t side = *squarer.side;
  const std::vector<std::uint8_t> pixels = upright(squarer.shrinker->take_result(), side, squarer.channels, decoded->orientation);
  auto jpeg = encode_jpeg(pixels, side, side, static_cast<int>(squarer.channels), kChosenPictureJpegQuality);
  if (!jpeg) return failure("Failed to encode image: " + jpeg.error());
  return "data:image/jpeg;base64," + base64_encode(*jpeg);
}

}  // namespace

Result<std::string> square_chosen_picture(std::span<const std::uint8_t> file) {
  try {
    return square(file);
  } catch (const std::bad_alloc&) {
    // decode_image reports allocation failures of its own, so this mainly covers the steps after
    // it: turning, encoding and building the string.
    return failure("Failed to encode image: out of memory");
  }
}

}  // namespace tkm
