// WebP through libwebp; an animation gives its first frame.
#include <webp/decode.h>
#include <webp/demux.h>

#include <memory>

#include "image/decoders.hpp"

namespace tkm::image::detail {
namespace {

// Turns WebP bytes into a picture, either as rows handed to a sink or as a whole pixel buffer.
// decode_webp reads the header first and picks the path: an animation goes to decode_first_frame,
// anything else is size-checked and goes to decode_still. A first frame that fills its canvas
// joins the still path too, while a smaller one is decoded apart and placed through a RowWriter.
// decode_still checks no limits itself, so its callers run check_size before it. Failures leave
// through fail, and the libwebp objects that need freeing are held by unique_ptr guards.
const char* status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "corrupt bitstream";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
    case VP8_STATUS_SUSPENDED: return "decoding suspended";
    case VP8_STATUS_USER_ABORT: return "decoding aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "unexpected end of data";
    // Callers pass only statuses other than VP8_STATUS_OK, so this covers just codes the list
    // above does not name.
    default: return "corrupt WebP data";
  }
}

// The rows go to the sink from a picture libwebp decodes reduced to the least size the sink
// asks for (libwebp scales while decoding, so the full size is never held), or whole.
DecodedImage decode_still(Bytes bytes, std::uint32_t width, std::uint32_t height, bool alpha, RowSink* sink) {
  const PixelLayout layout = alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
  RowsSize rows{width, height};
  if (sink && sink->least_size) {
    const RowsSize least = sink->least_size(width, height);
    // Both sides must shrink, or the picture stays whole: for 4000x3000, a least size of 500x375
    // is used, but 4000x100 is not.
    if (least.width < width && least.height < height) rows = least;
  }
  // When the sink declines, the reduced size is dropped and the picture is decoded whole at width
  // x height.
  if (!sink || !sink->begin(rows.width, rows.height, layout)) {
    DecodedImage image = make_image(width, height, layout);
    const int stride = static_cast<int>(image.width * bytes_per_pixel(layout));
    const std::uint8_t* done =
        alpha ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), image.pixels.data(), image.pixels.size(), stride)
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
  // Must match the layout given to sink->begin, since the rows are passed on without conversion.
  config.output.colorspace = alpha ? MODE_RGBA : MODE_RGB;
  const VP8StatusCode decoded = WebPDecode(bytes.data(), bytes.size(), &config);
  // Taken before the status is looked at, so that the buffer is freed when fail throws as well.
  const std::unique_ptr<WebPDecBuffer, decltype(&WebPFreeDecBuffer)> output(&config.output, &WebPFreeDecBuffer);
  if (decoded != VP8_STATUS_OK) fail(decoded == VP8_STATUS_NOT_ENOUGH_DATA ? status_text(decoded) : "corrupt WebP data");
  const WebPRGBABuffer& rgba = config.output.u.RGBA;
  // The sink was told this size in begin, and the loop below counts on that many rows being there.
  if (config.output.width != static_cast<int>(rows.width) || config.output.height != static_cast<int>(rows.height)) {
    fail("unexpected output size");
  }
  // Rows are found by libwebp's stride, not by width times bytes per pixel, as the two may differ.
  for (std::uint32_t y = 0; y < rows.height; ++y) sink->row(rgba.rgba + static_cast<std::size_t>(y) * rgba.stride);
  DecodedImage image;  // the picture's size, whatever size its rows came in
  image.width = width;
  image.height = height;
  image.layout = layout;
  return image;
}

// An animation gives its first frame as it shows on the canvas: the frame's own pixels where it
// lies, transparent black elsewhere (a first frame is drawn on a cleared canvas, not blended).
DecodedImage decode_first_frame(Bytes bytes, const DecodeLimits& limits, RowSink* sink) {
  // The demuxer keeps pointing into these bytes rather than copying them, so they must outlive it.
  const WebPData data{bytes.data(), bytes.size()};
  std::unique_ptr<WebPDemuxer, decltype(&WebPDemuxDelete)> demux(WebPDemux(&data), &WebPDemuxDelete);
  if (!demux) fail("corrupt animation");
  const std::uint32_t canvas_width = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
  const std::uint32_t canvas_height = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
  check_size(canvas_width, canvas_height, PixelLayout::Rgba8, limits);
  WebPIterator frame;
  // Frames count from 1; libwebp takes 0 to mean the last one.
  if (!WebPDemuxGetFrame(demux.get(), 1, &frame)) fail("cannot decode the first frame");
  // Declared after demux so that it is destroyed first: an iterator has to be released before its
  // demuxer is deleted.
  const std::unique_ptr<WebPIterator, decltype(&WebPDemuxReleaseIterator)> release(&frame, &WebPDemuxReleaseIterator);
  const Bytes payload(frame.fragment.bytes, frame.fragment.size);
  const auto frame_width = static_cast<std::uint32_t>(frame.width);
  const auto frame_height = static_cast<std::uint32_t>(frame.height);
  if (frame.x_offset == 0 && frame.y_offset == 0 && frame_width == canvas_width && frame_height == canvas_height) {
    // Alpha is passed as true even for an opaque frame, which keeps the result in the Rgba8 layout
    // checked above.
    return decode_still(payload, canvas_width, canvas_height, true, sink);
  }
  const auto left = static_cast<std::uint32_t>(frame.x_offset), top = static_cast<std::uint32_t>(frame.y_offset);
  // Subtracting from the canvas avoids a sum that could wrap, and testing left first keeps the
  // subtraction from wrapping. With a canvas 100 wide and left at 60, a frame 50 wide is refused
  // because 50 > 40.
  if (left > canvas_width || frame_width > canvas_width - left || top > canvas_height ||
      frame_height > canvas_height - top) {
    fail("the first frame lies beyond the canvas");
  }
  // A frame smaller than the canvas is decoded whole, then laid on the canvas row by row.
  check_held(std::uint64_t{frame_width} * frame_height * 4,
             "the first frame, " + pixels_text(frame_width, frame_height, PixelLayout::Rgba8), limits);
  const std::size_t frame_stride = static_cast<std::size_t>(frame_width) * 4;
  std::vector<std::uint8_t> pixels(frame_stride * frame_height);
  if (!WebPDecodeRGBAInto(payload.data(), payload.size(), pixels.data(), pixels.size(), static_cast<int>(frame_stride))) {
    fail("cannot decode the first frame");
  }
  RowWriter out(sink, canvas_width, canvas_height, PixelLayout::Rgba8);
  for (std::uint32_t y = 0; y < canvas_height; ++y) {
    std::uint8_t* row = out.row();
    // With top 10 and a frame height of 5, rows 10 to 14 get pixels. The others, and the columns
    // beside the frame, keep the zeros that row() gives, which are transparent black.
    if (y >= top && y - top < frame_height) {
      std::memcpy(row + static_cast<std::size_t>(left) * 4, pixels.data() + (y - top) * frame_stride, frame_stride);
    }
    out.commit();
  }
  return out.finish();
}

}  // namespace

DecodedImage decode_webp(Bytes bytes, const DecodeLimits& limits, RowSink* sink) {
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
  if (status != VP8_STATUS_OK) fail(status_text(status));
  const auto width = static_cast<std::uint32_t>(features.width), height = static_cast<std::uint32_t>(features.height);
  // Leaves before the size check below, because decode_first_frame checks the canvas size itself.
  if (features.has_animation) return decode_first_frame(bytes, limits, sink);
  check_size(width, height, features.has_alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8, limits);
  return decode_still(bytes, width, height, features.has_alpha != 0, sink);
}

}  // namespace tkm::image::detail
