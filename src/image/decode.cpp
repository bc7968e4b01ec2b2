/*
 * Picks a decoder from the sniffed format, runs it, and turns whatever it throws into a failed
 * Result. The detail helpers serve the decoders: size and memory checks meant to run before the
 * allocation they guard, and a RowWriter that either streams rows to a sink or gathers them into
 * one image. A decoder using it repeats row() and commit() for each line, then calls finish(). The
 * RGBA variant decodes without a sink, because it needs the gathered pixels to widen them.
 */
#include "image/decode.hpp"

#include <algorithm>
#include <cmath>
#include <new>

#include "image/decoders.hpp"
#include "image/sniff.hpp"

namespace tkm::image {

std::size_t channel_count(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::L8:
    case PixelLayout::L16: return 1;
    case PixelLayout::La8:
    case PixelLayout::La16: return 2;
    case PixelLayout::Rgb8:
    case PixelLayout::Rgb16:
    case PixelLayout::Rgb32F: return 3;
    case PixelLayout::Rgba8:
    case PixelLayout::Rgba16:
    case PixelLayout::Rgba32F: return 4;
  }
  // Reached only by a value outside the enumeration. It answers with the widest known layout, as
  // bytes_per_pixel does with 16, so sizes worked out from it err on the large side.
  return 4;
}

std::size_t bytes_per_pixel(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::L8:
    case PixelLayout::La8:
    case PixelLayout::Rgb8:
    case PixelLayout::Rgba8: return channel_count(layout);
    case PixelLayout::L16:
    case PixelLayout::La16:
    case PixelLayout::Rgb16:
    case PixelLayout::Rgba16: return channel_count(layout) * 2;
    case PixelLayout::Rgb32F:
    case PixelLayout::Rgba32F: return channel_count(layout) * 4;
  }
  return 16;
}

// True when each channel takes one byte: Rgba8 has 4 bytes for 4 channels, Rgb16 has 6 bytes for
// 3.
bool is_eight_bit(PixelLayout layout) { return bytes_per_pixel(layout) == channel_count(layout); }

std::string_view layout_name(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::L8: return "L8";
    case PixelLayout::La8: return "La8";
    case PixelLayout::Rgb8: return "Rgb8";
    case PixelLayout::Rgba8: return "Rgba8";
    case PixelLayout::L16: return "L16";
    case PixelLayout::La16: return "La16";
    case PixelLayout::Rgb16: return "Rgb16";
    case PixelLayout::Rgba16: return "Rgba16";
    case PixelLayout::Rgb32F: return "Rgb32F";
    case PixelLayout::Rgba32F: return "Rgba32F";
  }
  return "unknown";
}

std::string dimensions_too_large(std::uint32_t width, std::uint32_t height, const DecodeLimits& limits) {
  return "Image dimensions too large: " + std::to_string(width) + "x" + std::to_string(height) +
         " (max: " + std::to_string(limits.max_width) + "x" + std::to_string(limits.max_height) + ")";
}

namespace detail {

// The order of the tests decides which error a picture gets when it breaks several limits: empty,
// then pixel count, then memory, then sides. The pixel and side errors are thrown with the flag
// that decode_image maps to ErrorKind::too_large; the others go through fail.
void check_size(std::uint64_t width, std::uint64_t height, PixelLayout layout, const DecodeLimits& limits) {
  if (width == 0 || height == 0) fail("the image has no pixels (width or height is 0)");
  // First, where the caller bounds it: a picture of too many pixels whatever its memory.
  if (width <= 0xFFFFFFFFull && height <= 0xFFFFFFFFull && width * height > limits.max_pixels) {
    // At 10000x6000 with a limit of 50,000,000 this reports 60000000 pixels. Both sides were first
    // tested to fit 32 bits, so their product cannot wrap in 64.
    throw DecodeError("Image too large: " + std::to_string(width) + "x" + std::to_string(height) + " is " +
                          std::to_string(width * height) + " pixels (max: " + std::to_string(limits.max_pixels) + ")",
                      true);
  }
  // 64-bit arithmetic: widths and heights are at most 32 bits, a pixel at most 16 bytes.
  const std::uint64_t bytes = width * height * bytes_per_pixel(layout);
  if (width > 0xFFFFFFFFull || height > 0xFFFFFFFFull || bytes > limits.max_alloc_bytes) {
    fail("the decoded image would need " + pixels_text(width, height, layout) + ", more than the memory limit of " +
         std::to_string(limits.max_alloc_bytes) + " bytes");
  }
  // Sides beyond 32 bits have already been refused above, so the casts in this message lose
  // nothing.
  if (width > limits.max_width || height > limits.max_height) {
    throw DecodeError(dimensions_too_large(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), limits),
                      true);
  }
}

std::string pixels_text(std::uint64_t width, std::uint64_t height, PixelLayout layout) {
  return std::to_string(width) + "x" + std::to_string(height) + " " + std::string(layout_name(layout)) + " pixels";
}

void check_held(std::uint64_t bytes, const std::string& what, const DecodeLimits& limits) {
  if (bytes > limits.max_held_bytes) {
    fail("decoding it would hold " + what + " at once (" + std::to_string(bytes) +
         " bytes), more than the memory limit of " + std::to_string(limits.max_held_bytes) + " bytes");
  }
}

DecodedImage make_image(std::uint32_t width, std::uint32_t height, PixelLayout layout) {
  DecodedImage image;
  image.width = width;
  image.height = height;
  image.layout = layout;
  // Width is cast before multiplying so that the product is formed in std::size_t, not 32 bits.
  // The resize zeroes the pixels, and rows are packed without padding.
  image.pixels.resize(static_cast<std::size_t>(width) * height * bytes_per_pixel(layout));
  return image;
}

// Lets a decoder refuse a header whose pixels could not fit in the bytes left, given the least
// data they would need. Equal amounts pass.
void check_data_present(std::uint64_t needed, std::uint64_t remaining) {
  if (needed > remaining) {
    fail("unexpected end of data: the pixels the header names need at least " + std::to_string(needed) +
         " bytes of data, the file holds " + std::to_string(remaining));
  }
}

RowWriter::RowWriter(RowSink* sink, std::uint32_t width, std::uint32_t height, PixelLayout layout)
    : sink_(sink), stride_(static_cast<std::size_t>(width) * bytes_per_pixel(layout)) {
  // Without a sink, or when begin declines, the whole picture is allocated instead. When
  // streaming, image_ carries only size and layout, and one scratch row is reused. The sink is
  // kept as a plain pointer and must outlive the writer.
  streaming_ = sink && sink->begin(width, height, layout);
  if (streaming_) {
    image_.width = width;
    image_.height = height;
    image_.layout = layout;
    scratch_.resize(stride_);
  } else {
    image_ = make_image(width, height, layout);
  }
}

std::uint8_t* RowWriter::row() {
  // Only commit() advances next_, so calling row() again before it returns the same row. The bound
  // stops a decoder from writing past the last one.
  if (next_ >= image_.height) fail("more rows than the picture holds");
  if (!streaming_) return image_.pixels.data() + next_ * stride_;
  // Clears what the previous row left, so a decoder that fills only part of a row leaves zeros in
  // the rest, just as in a freshly made image.
  std::fill(scratch_.begin(), scratch_.end(), 0);
  return scratch_.data();
}

void RowWriter::commit() {
  // The sink may read this buffer only during the call, since the next row() overwrites it.
  if (streaming_) sink_->row(scratch_.data());
  ++next_;
}

DecodedImage RowWriter::finish() {
  // Too few rows is an error in both modes; a streaming sink may by then have received the earlier
  // ones.
  if (next_ != image_.height) fail("the decoder stopped before the last row");
  return std::move(image_);
}

}  // namespace detail

Result<DecodedImage> decode_image(std::span<const std::uint8_t> bytes, const DecodeLimits& limits, RowSink* sink) {
  using namespace detail;
  const ImageFormat format = sniff_format(bytes);
  try {
    DecodedImage image;
    switch (format) {
      case ImageFormat::Unknown: return failure("Failed to load image: The image format could not be determined");
      case ImageFormat::Avif: image = decode_avif(bytes, limits, sink); break;
      case ImageFormat::Png: image = decode_png(bytes, limits, sink); break;
      case ImageFormat::Jpeg: image = decode_jpeg(bytes, limits, sink); break;
      case ImageFormat::Gif: image = decode_gif(bytes, limits, sink); break;
      case ImageFormat::WebP: image = decode_webp(bytes, limits, sink); break;
      case ImageFormat::Pnm: image = decode_netpbm(bytes, limits, sink); break;
      case ImageFormat::Tiff: image = decode_tiff(bytes, limits, sink); break;
      case ImageFormat::Dds: image = decode_dds(bytes, limits, sink); break;
      case ImageFormat::Bmp: image = decode_bmp(bytes, limits, sink); break;
      case ImageFormat::Ico: image = decode_ico(bytes, limits, sink); break;
      case ImageFormat::Cur: image = decode_ico(bytes, limits, sink); break;
      case ImageFormat::Hdr: image = decode_hdr(bytes, limits, sink); break;
      case ImageFormat::OpenExr: image = decode_openexr(bytes, limits, sink); break;
      case ImageFormat::Farbfeld: image = decode_farbfeld(bytes, limits, sink); break;
      case ImageFormat::Qoi: image = decode_qoi(bytes, limits, sink); break;
    }
    return image;
  } catch (const DecodeError& e) {
    // This message goes out without the usual prefix and format name, and its kind lets callers
    // tell an oversized picture from a broken one.
    if (e.beyond_dimension_limit) return failure(ErrorKind::too_large, e.what());
    return failure("Failed to load image: " + std::string(format_name(format)) + ": " + e.what());
  } catch (const std::bad_alloc&) {
    // This handler has to stand before the one for std::exception, which is a base of
    // std::bad_alloc and would catch it first.
    return failure("Failed to load image: " + std::string(format_name(format)) + ": out of memory");
  } catch (const std::exception& e) {  // thrown by a library (OpenEXR)
    return failure("Failed to load image: " + std::string(format_name(format)) + ": " + e.what());
  }
}

namespace {

template <class Sample>
std::uint8_t to_u8(Sample v) {
  if constexpr (std::is_same_v<Sample, std::uint8_t>) {
    return v;
  } else if constexpr (std::is_same_v<Sample, std::uint16_t>) {
    // Adding half the divisor rounds to nearest: 128 gives 0, 129 gives 1 and 65535 gives 255. The
    // largest sum, 16744192, fits easily in 32 bits.
    return static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u);
  } else {
    const float c = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
    return static_cast<std::uint8_t>(std::lround(c * 255.0f));
  }
}

template <class Sample>
void widen_to_rgba(const DecodedImage& in, RgbaImage& out) {
  // The output must already hold four bytes a pixel. Alpha is copied beside the colours and not
  // multiplied into them.
  const std::size_t channels = channel_count(in.layout);
  const auto* src = reinterpret_cast<const Sample*>(in.pixels.data());
  const std::size_t count = static_cast<std::size_t>(in.width) * in.height;
  std::uint8_t* dst = out.pixels.data();
  for (std::size_t i = 0; i < count; ++i, src += channels, dst += 4) {
    switch (channels) {
      case 1: dst[0] = dst[1] = dst[2] = to_u8(src[0]); dst[3] = 255; break;
      case 2: dst[0] = dst[1] = dst[2] = to_u8(src[0]); dst[3] = to_u8(src[1]); break;
      case 3: dst[0] = to_u8(src[0]); dst[1] = to_u8(src[1]); dst[2] = to_u8(src[2]); dst[3] = 255; break;
      default: dst[0] = to_u8(src[0]); dst[1] = to_u8(src[1]); dst[2] = to_u8(src[2]); dst[3] = to_u8(src[3]);
    }
  }
}

}  // namespace

Result<RgbaImage> decode_image_rgba(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
  auto decoded = decode_image(bytes, limits);
  if (!decoded) return failure(std::move(decoded).error());
  const DecodedImage& in = *decoded;
  RgbaImage out;
  out.width = in.width;
  out.height = in.height;
  try {
    // This allocation happens outside decode_image and its handlers, so running out of memory is
    // caught here.
    out.pixels.resize(static_cast<std::size_t>(in.width) * in.height * 4);
  } catch (const std::bad_alloc&) {
    return failure("Failed to load image: out of memory");
  }
  // The template argument must match how the samples are stored, because the bytes are
  // reinterpreted as that type. Once the 8-bit and float layouts are taken out, those with 16-bit
  // samples remain.
  if (is_eight_bit(in.layout)) {
    widen_to_rgba<std::uint8_t>(in, out);
  } else if (in.layout == PixelLayout::Rgb32F || in.layout == PixelLayout::Rgba32F) {
    widen_to_rgba<float>(in, out);
  } else {
    widen_to_rgba<std::uint16_t>(in, out);
  }
  return out;
}

}  // namespace tkm::image
