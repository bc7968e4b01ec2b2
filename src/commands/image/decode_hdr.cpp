// Radiance HDR through stb_image, as 32-bit float RGB.
#include <stb_image.h>

#include <climits>
#include <memory>

#include "commands/image/decoders.hpp"

namespace tkm::image::detail {

// Decodes a picture to three floats per pixel with stb_image and copies the result into a
// DecodedImage. The header is read on its own first, so `check_size` can refuse a picture before
// the library allocates its pixels. The length limit comes first because stb_image takes the
// length as an int.
DecodedImage decode_hdr(Bytes bytes, const DecodeLimits& limits) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) fail("the file is too large");
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int length = static_cast<int>(bytes.size());
  int width = 0, height = 0, components = 0;
  if (!stbi_info_from_memory(data, length, &width, &height, &components)) {
    const char* reason = stbi_failure_reason();
    fail(reason ? reason : "corrupt HDR header");
  }
  check_size(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), PixelLayout::Rgb32F, limits);
  // The last argument, 3, asks for RGB whatever `components` reports, which keeps the buffer in
  // step with Rgb32F.
  std::unique_ptr<float, decltype(&stbi_image_free)> pixels(
      stbi_loadf_from_memory(data, length, &width, &height, &components, 3), &stbi_image_free);
  if (!pixels) {
    const char* reason = stbi_failure_reason();
    fail(reason ? reason : "corrupt HDR data");
  }
  DecodedImage image = make_image(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), PixelLayout::Rgb32F);
  std::memcpy(image.pixels.data(), pixels.get(), image.pixels.size());
  return image;
}

}  // namespace tkm::image::detail
