// WebP through libwebp; an animation gives its first frame.
#include <webp/decode.h>
#include <webp/demux.h>

#include <memory>

#include "image/decoders.hpp"

namespace tkm::image::detail {
namespace {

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

// The rows go to the sink from a picture libwebp decodes reduced to the least size the sink
// asks for (libwebp scales while decoding, so the full size is never held), or whole.
DecodedImage decode_webp(Bytes bytes, const DecodeLimits& limits, RowSink* sink) {
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
  if (status != VP8_STATUS_OK) fail(status_text(status));
  const PixelLayout layout = features.has_alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
  const auto width = static_cast<std::uint32_t>(features.width), height = static_cast<std::uint32_t>(features.height);
  check_size(width, height, features.has_animation ? PixelLayout::Rgba8 : layout, limits);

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
    check_size(info.canvas_width, info.canvas_height, PixelLayout::Rgba8, limits);
    std::uint8_t* frame = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderHasMoreFrames(dec.get()) || !WebPAnimDecoderGetNext(dec.get(), &frame, &timestamp)) {
      fail("cannot decode the first frame");
    }
    RowWriter out(sink, info.canvas_width, info.canvas_height, PixelLayout::Rgba8);
    for (std::uint32_t y = 0; y < info.canvas_height; ++y) {
      std::memcpy(out.row(), frame + y * out.stride(), out.stride());
      out.commit();
    }
    return out.finish();
  }

  RowsSize rows{width, height};
  if (sink && sink->least_size) {
    const RowsSize least = sink->least_size(width, height);
    if (least.width < width && least.height < height) rows = least;
  }
  if (!sink || !sink->begin(rows.width, rows.height, layout)) {
    DecodedImage image = make_image(width, height, layout);
    const int stride = static_cast<int>(image.width * bytes_per_pixel(layout));
    const std::uint8_t* done =
        features.has_alpha
            ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), image.pixels.data(), image.pixels.size(), stride)
            : WebPDecodeRGBInto(bytes.data(), bytes.size(), image.pixels.data(), image.pixels.size(), stride);
    if (!done) fail("corrupt WebP data");
    return image;
  }

  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) fail("cannot start the WebP decoder");
  if (rows.width != width || rows.height != height) {
    config.options.use_scaling = 1;
    config.options.scaled_width = static_cast<int>(rows.width);
    config.options.scaled_height = static_cast<int>(rows.height);
  }
  config.output.colorspace = features.has_alpha ? MODE_RGBA : MODE_RGB;
  const VP8StatusCode decoded = WebPDecode(bytes.data(), bytes.size(), &config);
  const std::unique_ptr<WebPDecBuffer, decltype(&WebPFreeDecBuffer)> output(&config.output, &WebPFreeDecBuffer);
  if (decoded != VP8_STATUS_OK) fail(decoded == VP8_STATUS_NOT_ENOUGH_DATA ? status_text(decoded) : "corrupt WebP data");
  const WebPRGBABuffer& rgba = config.output.u.RGBA;
  if (config.output.width != static_cast<int>(rows.width) || config.output.height != static_cast<int>(rows.height)) {
    fail("unexpected output size");
  }
  for (std::uint32_t y = 0; y < rows.height; ++y) sink->row(rgba.rgba + static_cast<std::size_t>(y) * rgba.stride);
  DecodedImage image;  // the picture's size, whatever size its rows came in
  image.width = width;
  image.height = height;
  image.layout = layout;
  return image;
}

}  // namespace tkm::image::detail
