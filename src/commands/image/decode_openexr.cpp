// OpenEXR through the OpenEXR library, read from memory, as 32-bit float RGB(A).
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfRgbaFile.h>
#include <OpenEXR/ImfHeader.h>
#include <Imath/ImathBox.h>

#include <limits>

#include "commands/image/decoders.hpp"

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

}  // namespace

DecodedImage decode_openexr(Bytes bytes, const DecodeLimits& limits, RowSink* sink) {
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

  // One row at a time, so the half-float buffer stays one row long.
  std::vector<Imf::Rgba> row(static_cast<std::size_t>(width));
  const std::size_t channels = alpha ? 4 : 3;
  for (std::int64_t y = 0; y < height; ++y) {
    const std::int64_t file_y = window.min.y + y;
    // The library addresses pixel (x, y) as base + x + y * yStride.
    Imf::Rgba* base = row.data() - window.min.x - file_y * width;
    file.setFrameBuffer(base, 1, static_cast<std::size_t>(width));
    file.readPixels(static_cast<int>(file_y));
    auto* px = reinterpret_cast<float*>(out.row());
    for (std::int64_t x = 0; x < width; ++x, px += channels) {
      const Imf::Rgba& in = row[static_cast<std::size_t>(x)];
      px[0] = in.r;
      px[1] = in.g;
      px[2] = in.b;
      if (alpha) px[3] = in.a;
    }
    out.commit();
  }
  return out.finish();
}

}  // namespace tkm::image::detail
