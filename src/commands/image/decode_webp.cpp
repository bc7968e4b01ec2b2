// WebP through libwebp; an animation gives its first frame.
#include <webp/decode.h>
#include <webp/demux.h>

#include <memory>

#include "commands/image/decoders.hpp"

namespace tkm::image::detail {
namespace {

// Lets unique_ptr free the decoder on each way out of the animation branch. The decoder also owns
// the frame buffer it hands out, so that pointer dies with it.
struct AnimDecoderDeleter {
  void operator()(WebPAnimDecoder* dec) const { WebPAnimDecoderDelete(dec); }
};

const char* status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "corrupt bitstream";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
    case VP8_STATUS_SUSPENDED: return "decoding suspended";
    case VP8_STATUS_USER_ABORT: return "decoding aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "unexpected end of data";
    default: return "corrupt WebP data";
  }
}

}  // namespace

DecodedImage decode_webp(Bytes bytes, const DecodeLimits& limits) {
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
  if (status != VP8_STATUS_OK) fail(status_text(status));
  const PixelLayout layout = features.has_alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
  // An animation is charged at four bytes per pixel even when its header reports no alpha, because
  // its canvas is decoded as RGBA below. The check comes before the animation decoder and
  // make_image, so an oversized picture is refused before memory is taken for its pixels.
  check_size(static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height),
             features.has_animation ? PixelLayout::Rgba8 : layout, limits);

  if (features.has_animation) {
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) fail("cannot start the WebP decoder");
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    const WebPData data{bytes.data(), bytes.size()};
    std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> dec(WebPAnimDecoderNew(&data, &options));
    if (!dec) fail("corrupt animation");
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(dec.get(), &info)) fail("corrupt animation");
    // The copy below is sized from the canvas the decoder reports, so these numbers are checked as
    // well as those from the header.
    check_size(info.canvas_width, info.canvas_height, PixelLayout::Rgba8, limits);
    std::uint8_t* frame = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderHasMoreFrames(dec.get()) || !WebPAnimDecoderGetNext(dec.get(), &frame, &timestamp)) {
      fail("cannot decode the first frame");
    }
    DecodedImage image = make_image(info.canvas_width, info.canvas_height, PixelLayout::Rgba8);
    // The frame sits in the decoder's own buffer, which goes when dec does, so the pixels must be
    // copied out. Its rows are packed without padding, so one copy takes the whole canvas.
    std::memcpy(image.pixels.data(), frame, image.pixels.size());
    return image;
  }

  DecodedImage image = make_image(static_cast<std::uint32_t>(features.width),
                                  static_cast<std::uint32_t>(features.height), layout);
  // Rows are packed: 100 pixels across take 300 bytes as Rgb8 and 400 as Rgba8.
  const int stride = static_cast<int>(image.width * bytes_per_pixel(layout));
  const std::uint8_t* done =
      features.has_alpha
          ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), image.pixels.data(), image.pixels.size(), stride)
          : WebPDecodeRGBInto(bytes.data(), bytes.size(), image.pixels.data(), image.pixels.size(), stride);
  if (!done) fail("corrupt WebP data");
  return image;
}

}  // namespace tkm::image::detail
