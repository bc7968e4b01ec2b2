#pragma once
// Internal to the image layer: one function per format and the helpers they share.
// Decoders throw DecodeError; decode_image turns it into the command's error text.

#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/pixels.hpp"

namespace tkm::image::detail {

struct DecodeError : std::runtime_error {
  explicit DecodeError(const std::string& what, bool dimensions = false)
      : std::runtime_error(what), beyond_dimension_limit(dimensions) {}
  bool beyond_dimension_limit;
};

[[noreturn]] inline void fail(const std::string& why) { throw DecodeError(why); }

// Call once the header gave the size and layout, before any pixel memory is taken.
void check_size(std::uint64_t width, std::uint64_t height, PixelLayout layout, const DecodeLimits& limits);

// Call before a decoder takes working memory of `bytes` at once (`what` names it, as in "a tile
// of 10000x10000 Rgba8 pixels"): beyond the limits' held bytes the picture is refused.
void check_held(std::uint64_t bytes, const std::string& what, const DecodeLimits& limits);
std::string pixels_text(std::uint64_t width, std::uint64_t height, PixelLayout layout);

// Allocates the pixel buffer of a checked size.
DecodedImage make_image(std::uint32_t width, std::uint32_t height, PixelLayout layout);

// Call before taking pixel memory: a file whose remaining data cannot fill the picture its
// header names (at least `needed` bytes) fails before any large allocation.
void check_data_present(std::uint64_t needed, std::uint64_t remaining);

// Where a decoder puts a picture's rows, top to bottom: handed to the sink one by one when it
// takes them, so that pixel memory is taken only as the data arrives; written into the whole
// picture otherwise. Create it once check_size passed.
class RowWriter {
 public:
  RowWriter(RowSink* sink, std::uint32_t width, std::uint32_t height, PixelLayout layout);
  // The next row to fill, all zeros; `commit` hands it over.
  std::uint8_t* row();
  void commit();
  std::uint32_t rows_done() const { return next_; }
  std::size_t stride() const { return stride_; }
  // The picture; when the rows went to the sink, its size and layout alone.
  DecodedImage finish();

 private:
  RowSink* sink_;
  DecodedImage image_;
  std::size_t stride_;
  std::vector<std::uint8_t> scratch_;  // the one row being filled, when streaming
  std::uint32_t next_ = 0;
  bool streaming_;
};

// Bounds-checked reading of a byte buffer; running off the end is a decoding error.
class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> bytes, std::size_t pos = 0) : bytes_(bytes), pos_(pos) {}
  std::size_t pos() const { return pos_; }
  std::size_t remaining() const { return pos_ <= bytes_.size() ? bytes_.size() - pos_ : 0; }
  void seek(std::size_t pos) {
    if (pos > bytes_.size()) fail("unexpected end of data");
    pos_ = pos;
  }
  void skip(std::size_t n) {
    if (n > remaining()) fail("unexpected end of data");
    pos_ += n;
  }
  std::span<const std::uint8_t> take(std::size_t n) {
    if (n > remaining()) fail("unexpected end of data");
    auto out = bytes_.subspan(pos_, n);
    pos_ += n;
    return out;
  }
  std::uint8_t u8() { return take(1)[0]; }
  std::uint16_t u16le() { auto b = take(2); return static_cast<std::uint16_t>(b[0] | (b[1] << 8)); }
  std::uint32_t u32le() {
    auto b = take(4);
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
  }
  std::uint32_t u32be() {
    auto b = take(4);
    return (static_cast<std::uint32_t>(b[0]) << 24) | (static_cast<std::uint32_t>(b[1]) << 16) |
           (static_cast<std::uint32_t>(b[2]) << 8) | static_cast<std::uint32_t>(b[3]);
  }
  std::int32_t i32le() { return static_cast<std::int32_t>(u32le()); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_;
};

using Bytes = std::span<const std::uint8_t>;

// Decoders hand rows to `sink` when it accepts them (then the result holds no pixels).
DecodedImage decode_png(Bytes bytes, const DecodeLimits& limits, RowSink* sink = nullptr);
DecodedImage decode_jpeg(Bytes bytes, const DecodeLimits& limits, RowSink* sink = nullptr);
DecodedImage decode_gif(Bytes bytes, const DecodeLimits& limits, RowSink* sink = nullptr);
DecodedImage decode_webp(Bytes bytes, const DecodeLimits& limits, RowSink* sink = nullptr);
DecodedImage decode_tiff(Bytes bytes, const DecodeLimits& limits, RowSink* sink = nullptr);
DecodedImage decode_openexr(Bytes bytes, const DecodeLimits& limits, RowSink* sink = nullptr);
DecodedImage decode_hdr(Bytes bytes, const DecodeLimits& limits, RowSink* sink = nullptr);
DecodedImage decode_qoi(Bytes bytes, const DecodeLimits& limits, RowSink* sink = nullptr);
DecodedImage decode_netpbm(Bytes bytes, const DecodeLimits& limits, RowSink* sink = nullptr);
DecodedImage decode_farbfeld(Bytes bytes, const DecodeLimits& limits, RowSink* sink = nullptr);
DecodedImage decode_bmp(Bytes bytes, const DecodeLimits& limits, RowSink* sink = nullptr);
DecodedImage decode_ico(Bytes bytes, const DecodeLimits& limits, RowSink* sink = nullptr);
DecodedImage decode_dds(Bytes bytes, const DecodeLimits& limits, RowSink* sink = nullptr);
DecodedImage decode_avif(Bytes bytes, const DecodeLimits& limits, RowSink* sink = nullptr);

// A device-independent bitmap without its file header, as BMP and ICO store it.
// `pixel_offset` 0 means the pixels follow the palette. `icon_mask`: the height counts the
// colour rows and the AND mask rows, and the result is RGBA with the mask as alpha.
DecodedImage decode_dib(Bytes data, std::size_t header_offset, std::size_t pixel_offset, bool icon_mask,
                        const DecodeLimits& limits, RowSink* sink);

}  // namespace tkm::image::detail
