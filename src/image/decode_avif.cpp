// AVIF through libavif, whose AV1 frames dav1d decodes. An AVIF file declares its picture's
// size in its container (an "ispe" box) while the AV1 stream inside carries the size of the
// frames the decoder really allocates: a file may declare 64x64 over a 16384x16384 frame. So
// memory is bounded by the stream itself, before any frame is decoded: the sequence headers of
// the AV1 data give the largest frame and its layout, and dav1d is told the most pixels a frame
// may have, which it checks against every frame header before allocating the frame. Rows are
// converted to RGB a band at a time.
#include <avif/avif.h>
#include <dav1d/dav1d.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "image/decoders.hpp"

namespace tkm::image::detail {
namespace {

// A decoded frame's bytes a pixel, times 4: its samples (one byte each, or two beyond 8 bits)
// in its planes, the chroma planes a quarter (4:2:0), a half (4:2:2) or the whole (4:4:4) of
// the luma plane, or none (grey).
std::uint64_t frame_weight_times_4(unsigned depth, Dav1dPixelLayout layout) {
  const std::uint64_t sample = depth > 8 ? 2 : 1;
  switch (layout) {
    case DAV1D_PIXEL_LAYOUT_I444: return sample * 12;
    case DAV1D_PIXEL_LAYOUT_I422: return sample * 8;
    case DAV1D_PIXEL_LAYOUT_I420: return sample * 6;
    default: return sample * 4;
  }
}
// The heaviest a stream can be, where its sequence headers cannot be read.
constexpr std::uint64_t kHeaviestColourTimes4 = 2 * 12;
constexpr std::uint64_t kHeaviestAlphaTimes4 = 2 * 4;

// The sequence headers of the AV1 data at hand, OBU by OBU, up to the first byte that is not
// one (the end of the items' data).
std::vector<Dav1dSequenceHeader> sequence_headers(Bytes data) {
  std::vector<Dav1dSequenceHeader> found;
  std::size_t at = 0;
  while (at < data.size()) {
    const std::uint8_t header = data[at];
    const bool extension = (header & 0x04) != 0, sized = (header & 0x02) != 0;
    if ((header & 0x80) != 0 || !sized) break;
    std::size_t pos = at + 1 + (extension ? 1 : 0);
    std::uint64_t size = 0;
    bool read = false;
    for (int i = 0; i < 8 && pos < data.size(); ++i) {
      const std::uint8_t byte = data[pos++];
      size |= std::uint64_t{byte & 0x7Fu} << (7 * i);
      if ((byte & 0x80) == 0) {
        read = true;
        break;
      }
    }
    if (!read || size > data.size() - pos) break;
    const std::size_t end = pos + static_cast<std::size_t>(size);
    Dav1dSequenceHeader sequence;
    if ((header >> 3 & 0x0F) == 1 && dav1d_parse_sequence_header(&sequence, data.data() + at, end - at) == 0) {
      found.push_back(sequence);
    }
    at = end;
  }
  return found;
}

struct DecoderDeleter {
  void operator()(avifDecoder* decoder) const { avifDecoderDestroy(decoder); }
};

[[noreturn]] void fail_avif(avifResult result, const avifDecoder& decoder) {
  std::string text = avifResultToString(result);
  if (decoder.diag.error[0] != '\0') text += std::string(": ") + decoder.diag.error;
  fail(text);
}

// Rows converted to RGB at a time: a band, and one more chroma row on each side of it so that the
// upsampled chroma at its edges is what the whole picture's conversion gives.
constexpr std::uint32_t kBandRows = 32;
constexpr std::uint32_t kBandMargin = 2;

}  // namespace

DecodedImage decode_avif(Bytes bytes, const DecodeLimits& limits, RowSink* sink) {
  const std::unique_ptr<avifDecoder, DecoderDeleter> owned(avifDecoderCreate());
  if (!owned) fail("out of memory");
  avifDecoder& decoder = *owned;
  decoder.maxThreads = 1;
  decoder.ignoreExif = AVIF_TRUE;
  decoder.ignoreXMP = AVIF_TRUE;
  if (avifDecoderSetIOMemory(&decoder, bytes.data(), bytes.size()) != AVIF_RESULT_OK) fail("out of memory");

  // The container first, with libavif's own limits: the size it declares, and where its AV1 data lies.
  avifResult result = avifDecoderParse(&decoder);
  if (result != AVIF_RESULT_OK) fail_avif(result, decoder);
  const bool alpha = decoder.alphaPresent != 0;
  const PixelLayout layout = alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
  const std::uint32_t declared_width = decoder.image->width, declared_height = decoder.image->height;
  check_size(declared_width, declared_height, layout, limits);
  avifExtent extent{};
  std::vector<Dav1dSequenceHeader> sequences;
  if (avifDecoderNthImageMaxExtent(&decoder, 0, &extent) == AVIF_RESULT_OK && extent.offset <= bytes.size() &&
      extent.size <= bytes.size() - extent.offset) {
    sequences = sequence_headers(bytes.subspan(static_cast<std::size_t>(extent.offset), extent.size));
  }
  // What the decoder holds a pixel: the colour frame and the alpha frame, as their streams lay
  // them out (the heaviest layout where a stream's header could not be read), and as much again
  // for a picture laid out as a grid of frames, which libavif copies into a canvas of its own.
  std::uint64_t colour_times_4 = 0, alpha_times_4 = 0;
  for (const Dav1dSequenceHeader& sequence : sequences) {
    const unsigned depth = sequence.hbd == 0 ? 8 : sequence.hbd == 1 ? 10 : 12;
    check_size(static_cast<std::uint64_t>(sequence.max_width), static_cast<std::uint64_t>(sequence.max_height), layout,
               limits);
    std::uint64_t& weight = sequence.layout == DAV1D_PIXEL_LAYOUT_I400 ? alpha_times_4 : colour_times_4;
    weight = std::max(weight, frame_weight_times_4(depth, sequence.layout));
  }
  if (colour_times_4 == 0) colour_times_4 = kHeaviestColourTimes4;
  if (alpha && alpha_times_4 == 0) alpha_times_4 = kHeaviestAlphaTimes4;
  const std::uint64_t held_times_4 = 2 * (colour_times_4 + alpha_times_4);
  const std::uint64_t frame_pixels =
      std::min({limits.max_pixels, limits.max_held_bytes * 4 / held_times_4,
                std::uint64_t{limits.max_width} * limits.max_height, std::uint64_t{UINT32_MAX}});
  for (const Dav1dSequenceHeader& sequence : sequences) {
    const auto width = static_cast<std::uint64_t>(sequence.max_width), height = static_cast<std::uint64_t>(sequence.max_height);
    check_held(width * height * held_times_4 / 4,
               "the frames of an AV1 stream of " + std::to_string(width) + "x" + std::to_string(height) + " pixels", limits);
  }
  check_held(std::uint64_t{declared_width} * declared_height * held_times_4 / 4,
             "the frames of " + pixels_text(declared_width, declared_height, layout), limits);
  // Then again with the most pixels a frame may have, which libavif checks against every size
  // the container names (a grid's canvas among them) and dav1d against every frame it decodes.
  decoder.imageSizeLimit = static_cast<std::uint32_t>(std::max<std::uint64_t>(frame_pixels, 1));
  result = avifDecoderParse(&decoder);
  if (result != AVIF_RESULT_OK) fail_avif(result, decoder);
  result = avifDecoderNextImage(&decoder);
  if (result != AVIF_RESULT_OK) fail_avif(result, decoder);

  const avifImage& image = *decoder.image;
  const std::uint32_t width = image.width, height = image.height;
  check_size(width, height, layout, limits);
  RowWriter out(sink, width, height, layout);
  const std::size_t stride = out.stride();
  std::vector<std::uint8_t> band(stride * (kBandRows + 2 * kBandMargin));
  for (std::uint32_t top = 0; top < height; top += kBandRows) {
    const std::uint32_t from = top >= kBandMargin ? top - kBandMargin : 0;
    const std::uint32_t to = std::min(height, top + kBandRows + kBandMargin);
    avifImage view{};
    const avifCropRect rect{0, from, width, to - from};
    if (avifImageSetViewRect(&view, &image, &rect) != AVIF_RESULT_OK) fail("cannot convert its rows");
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, &view);
    rgb.format = alpha ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
    rgb.depth = 8;
    rgb.pixels = band.data();
    rgb.rowBytes = static_cast<std::uint32_t>(stride);
    if (avifImageYUVToRGB(&view, &rgb) != AVIF_RESULT_OK) fail("cannot convert its rows to RGB");
    for (std::uint32_t y = top; y < std::min(height, top + kBandRows); ++y) {
      std::memcpy(out.row(), band.data() + (y - from) * stride, stride);
      out.commit();
    }
  }
  return out.finish();
}

}  // namespace tkm::image::detail
