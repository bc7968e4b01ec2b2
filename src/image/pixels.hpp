#pragma once
// Decoded pictures as the image layer hands them around.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace tkm::image {

// How the samples of a decoded picture are laid out. 16-bit samples are native-endian
// std::uint16_t, float samples native float; rows are packed without padding.
enum class PixelLayout { L8, La8, Rgb8, Rgba8, L16, La16, Rgb16, Rgba16, Rgb32F, Rgba32F };

std::size_t channel_count(PixelLayout layout);
std::size_t bytes_per_pixel(PixelLayout layout);
bool is_eight_bit(PixelLayout layout);
std::string_view layout_name(PixelLayout layout);

struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout = PixelLayout::Rgba8;
  std::vector<std::uint8_t> pixels;  // width * height * bytes_per_pixel(layout)
  // How the picture is to be turned to be seen upright, as an Exif orientation (1 as stored,
  // 2-8 mirrored and turned); the rows are as stored. Read from JPEG files' Exif data.
  std::uint8_t orientation = 1;
};

// 8-bit RGBA, rows top to bottom, 4 bytes a pixel.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// Bounds applied while decoding, checked from the header before pixel memory is taken.
struct DecodeLimits {
  std::uint32_t max_width = 10000;
  std::uint32_t max_height = 10000;
  // The decoded picture's size, whether it is held whole or its rows are handed over.
  std::uint64_t max_alloc_bytes = 512ull * 1024 * 1024;
  // What a decoder may hold at once besides a picture it is asked for whole: the strip, tile
  // or band it decodes, a codec's coefficients, the rows an interlaced picture needs before
  // its last pass. A file that would need more is refused before that memory is taken.
  std::uint64_t max_held_bytes = 512ull * 1024 * 1024;
  // The picture's pixel count (width times height), whatever memory its decoding takes.
  std::uint64_t max_pixels = UINT64_MAX;
  // A file whose data ends before its picture does (cut short, or a header that names more rows
  // than the data holds) fails, rather than giving the rows its decoder makes up (libjpeg's grey).
  bool refuse_missing_data = false;
};

struct RowsSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Lets a decoder hand over rows as it produces them instead of keeping the whole picture.
struct RowSink {
  // Optional; asked with the picture's size before any pixel is decoded: the least size the rows
  // may come in. A decoder that can reduce cheaply while decoding (JPEG, in the DCT) then hands
  // over rows of a smaller size, never below this one; the others keep the picture's size.
  std::function<RowsSize(std::uint32_t width, std::uint32_t height)> least_size;
  // Told the size of the rows and their layout first; answering false has the decoder keep the
  // picture whole at its own size.
  std::function<bool(std::uint32_t width, std::uint32_t height, PixelLayout layout)> begin;
  // Rows top to bottom, width * bytes_per_pixel(layout) bytes each.
  std::function<void(const std::uint8_t* row)> row;
};

}  // namespace tkm::image
