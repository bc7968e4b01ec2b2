// OpenEXR through the OpenEXR library, read from memory, as 32-bit float RGB(A).
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfRgbaFile.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfTileDescription.h>
#include <Imath/ImathBox.h>

#include <algorithm>
#include <limits>

#include "image/decoders.hpp"

namespace tkm::image::detail {
namespace {

// The library reads through this stream interface; a memory buffer stands in for a file.
class MemoryStream final : public Imf::IStream {
 public:
  explicit MemoryStream(Bytes bytes) : Imf::IStream("memory"), bytes_(bytes) {}
  bool read(char c[], int n) override {
    if (n < 0 || static_cast<std::size_t>(n) > bytes_.size() - pos_) throw std::runtime_error("unexpected end of data");
    std::memcpy(c, bytes_.data() + pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return pos_ < bytes_.size();
  }
  std::uint64_t tellg() override { return pos_; }
  void seekg(std::uint64_t pos) override {
    if (pos > bytes_.size()) throw std::runtime_error("seek beyond the end of data");
    pos_ = static_cast<std::size_t>(pos);
  }
  void clear() override {}

 private:
  Bytes bytes_;
  std::size_t pos_ = 0;
};

// OpenEXR takes memory for each header attribute at the size the file states, before reading
// it: a few bytes could have it reserve gigabytes. Attributes reaching past the end of the data
// are refused first. Headers are name, type, 32-bit size and value, until an empty name; a
// multi-part file has several, ended by an empty one.
void check_attribute_sizes(Bytes bytes) {
  ByteReader in(bytes, 4);
  const std::uint32_t version = in.u32le();
  const bool multipart = (version & 0x1000) != 0;
  auto text = [&] {
    std::size_t length = 0;
    while (in.u8() != 0) {
      if (++length > 255) fail("an attribute name is too long");
    }
    return length;
  };
  for (;;) {
    std::size_t attributes = 0;
    while (text() != 0) {
      text();  // the type
      in.skip(in.u32le());
      ++attributes;
    }
    if (!multipart || attributes == 0) return;
  }
}

// The library takes its buffers for a tiled file as it opens it, a row of tiles kept in the
// half-float pixels we ask for and the tile being decoded in the file's own channels: the file's
// first header is read alone beforehand, and tiles too large for the limits are refused.
void check_tiles(Bytes bytes, const DecodeLimits& limits) {
  MemoryStream stream(bytes);
  stream.seekg(8);  // after the magic number and the version
  int version = static_cast<int>(ByteReader(bytes, 4).u32le());
  Imf::Header header;
  header.readFrom(stream, version);
  if (!header.hasTileDescription()) return;
  const Imf::TileDescription& tiles = header.tileDescription();
  const Imath::Box2i window = header.dataWindow();
  const std::int64_t width = static_cast<std::int64_t>(window.max.x) - window.min.x + 1;
  const std::int64_t height = static_cast<std::int64_t>(window.max.y) - window.min.y + 1;
  if (width <= 0 || height <= 0) fail("the data window is empty");
  std::uint64_t file_pixel_bytes = 0;
  for (auto channel = header.channels().begin(); channel != header.channels().end(); ++channel) {
    file_pixel_bytes += channel.channel().type == Imf::HALF ? 2 : 4;
  }
  const std::uint64_t tile_rows = std::min<std::uint64_t>(tiles.ySize, static_cast<std::uint64_t>(height));
  const std::uint64_t tile_columns = std::min<std::uint64_t>(tiles.xSize, static_cast<std::uint64_t>(width));
  check_held(static_cast<std::uint64_t>(width) * tile_rows * sizeof(Imf::Rgba) + 2 * tile_columns * tile_rows * file_pixel_bytes,
             "a row of " + std::to_string(tiles.xSize) + "x" + std::to_string(tiles.ySize) + " tiles " +
                 std::to_string(width) + " pixels wide",
             limits);
}

}  // namespace

DecodedImage decode_openexr(Bytes bytes, const DecodeLimits& limits, RowSink* sink) {
  check_attribute_sizes(bytes);
  check_tiles(bytes, limits);
  MemoryStream stream(bytes);
  Imf::RgbaInputFile file(stream, 0);  // no worker threads: the caller's thread does the work
  const Imath::Box2i window = file.dataWindow();
  const std::int64_t width = static_cast<std::int64_t>(window.max.x) - window.min.x + 1;
  const std::int64_t height = static_cast<std::int64_t>(window.max.y) - window.min.y + 1;
  if (width <= 0 || height <= 0) fail("the data window is empty");
  const bool alpha = (file.channels() & Imf::WRITE_A) != 0;
  const PixelLayout layout = alpha ? PixelLayout::Rgba32F : PixelLayout::Rgb32F;
  check_size(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), layout, limits);
  RowWriter out(sink, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), layout);

  // A band of rows at a time: the half-float buffer stays a few rows long, and the library is
  // given a new frame buffer (which may cost it buffers of its own) once a band, not once a row.
  constexpr std::int64_t kBand = 32;
  std::vector<Imf::Rgba> band(static_cast<std::size_t>(width * std::min(kBand, height)));
  const std::size_t channels = alpha ? 4 : 3;
  for (std::int64_t top = 0; top < height; top += kBand) {
    const std::int64_t rows = std::min(kBand, height - top);
    const std::int64_t file_top = window.min.y + top;
    // The library addresses pixel (x, y) as base + x + y * yStride.
    Imf::Rgba* base = band.data() - window.min.x - file_top * width;
    file.setFrameBuffer(base, 1, static_cast<std::size_t>(width));
    file.readPixels(static_cast<int>(file_top), static_cast<int>(file_top + rows - 1));
    for (std::int64_t y = 0; y < rows; ++y) {
      auto* px = reinterpret_cast<float*>(out.row());
      const Imf::Rgba* in = band.data() + y * width;
      for (std::int64_t x = 0; x < width; ++x, px += channels, ++in) {
        px[0] = in->r;
        px[1] = in->g;
        px[2] = in->b;
        if (alpha) px[3] = in->a;
      }
      out.commit();
    }
  }
  return out.finish();
}

}  // namespace tkm::image::detail
