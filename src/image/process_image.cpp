#include "image/process_image.hpp"

#include <new>

#include "base/base64.hpp"
#include "image/jpeg_encode.hpp"
#include "image/sniff.hpp"
#include "image/thumbnail.hpp"

namespace tkm {
namespace {

using namespace tkm::image;

std::string_view base64_part(std::string_view image_data) {
  const std::size_t comma = image_data.find(',');
  if (comma == std::string_view::npos) return image_data;
  const std::string_view rest = image_data.substr(comma + 1);
  return rest.substr(0, rest.find(','));
}

Result<std::string> shrink_and_encode(std::string_view image_data) {
  if (image_data.size() > kMaxImageDataBytes) {
    return failure("Image data too large: " + std::to_string(image_data.size()) + " bytes (max: " +
                   std::to_string(kMaxImageDataBytes) + " bytes)");
  }
  auto bytes = base64_decode_strict(base64_part(image_data));
  if (!bytes) return failure("Failed to decode base64: " + bytes.error());
  // This command reads the formats it always has: AVIF is recognised and refused, a cursor is
  // not recognised (the picture dialog reads both, see chosen_picture.hpp).
  switch (sniff_format(*bytes)) {
    case ImageFormat::Avif:
      return failure("Failed to load image: The image format AVIF is recognised but decoding it is not supported");
    case ImageFormat::Cur: return failure("Failed to load image: The image format could not be determined");
    default: break;
  }

  const DecodeLimits limits{kMaxImageSide, kMaxImageSide, 512ull * 1024 * 1024, kMaxHeldImageBytes};
  auto thumbnail = decode_into_box(*bytes, kThumbnailBox, limits);
  if (!thumbnail) return failure(std::move(thumbnail).error());
  *bytes = {};
  // Shrinking keeps the layout, so a layout JPEG cannot hold is refused at any size.
  if (thumbnail->channels == 0) {
    return failure("Failed to encode image: The color type " + std::string(layout_name(thumbnail->layout)) +
                   " is not supported for JPEG");
  }
  auto jpeg = encode_jpeg(thumbnail->pixels, thumbnail->size.width, thumbnail->size.height,
                          static_cast<int>(thumbnail->channels), kThumbnailJpegQuality);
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
