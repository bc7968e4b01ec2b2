// JPEG through TurboJPEG.
#include <turbojpeg.h>

#include <memory>

#include "commands/image/decoders.hpp"

namespace tkm::image::detail {
namespace {

// Decodes JPEG data to 8-bit grey or RGB, choosing the layout from the colour space in the header.
// The size is checked before pixel memory is taken. Grey and ordinary colour files decode straight
// into the image, while CMYK ones go through a temporary four-channel buffer. One owned handle
// serves both the header and the pixel calls.
struct TjDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjDeleter>;

}  // namespace

DecodedImage decode_jpeg(Bytes bytes, const DecodeLimits& limits) {
  TjHandle handle(tjInitDecompress());
  if (!handle) fail("cannot start the JPEG decoder");
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(handle.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), &width, &height,
                          &subsampling, &colorspace) != 0) {
    fail(tjGetErrorStr2(handle.get()));
  }
  const bool grey = colorspace == TJCS_GRAY;
  // TurboJPEG turns YCCK into CMYK but neither into RGB, so both take the second path below.
  const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
  const PixelLayout layout = grey ? PixelLayout::L8 : PixelLayout::Rgb8;
  check_size(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), layout, limits);

  // Progressive files with thousands of scans are refused rather than decoded for minutes.
  const int flags = TJFLAG_LIMITSCANS;
  auto check = [&](int rc) {
    // A warning (such as a truncated file) still gives a whole picture.
    if (rc != 0 && tjGetErrorCode(handle.get()) == TJERR_FATAL) fail(tjGetErrorStr2(handle.get()));
  };
  if (!cmyk) {
    DecodedImage image = make_image(width, height, layout);
    // A pitch of 0 means rows without padding.
    check(tjDecompress2(handle.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), image.pixels.data(),
                        width, 0, height, grey ? TJPF_GRAY : TJPF_RGB, flags));
    return image;
  }
  std::vector<std::uint8_t> cmyk_pixels(static_cast<std::size_t>(width) * height * 4);
  check(tjDecompress2(handle.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), cmyk_pixels.data(), width,
                      0, height, TJPF_CMYK, flags));
  // Adobe writes inverted CMYK, the common form of CMYK JPEG files.
  DecodedImage image = make_image(width, height, layout);
  const std::size_t count = static_cast<std::size_t>(width) * height;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned k = cmyk_pixels[i * 4 + 3];
    // Inverted samples measure light, so colour times K gives RGB. Adding 127 rounds to nearest:
    // 200 with K 130 gives 26127 / 255 = 102, where plain division gives 101.
    for (int c = 0; c < 3; ++c) image.pixels[i * 3 + c] = static_cast<std::uint8_t>((cmyk_pixels[i * 4 + c] * k + 127) / 255);
  }
  return image;
}

}  // namespace tkm::image::detail
