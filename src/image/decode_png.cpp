// PNG. The common kind of file (8-bit samples, not interlaced, every chunk intact) takes a
// direct road: libdeflate inflates the image data in one go, about three times faster than
// zlib's streaming inflate, and the rows are unfiltered here. Every other file, and any file
// on which that road meets something unexpected, goes through libpng, which gives the error.
//
// libpng reports errors by longjmp, so everything that must survive the jump lives in
// PngState, outside the frame that calls setjmp.
#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <sys/mman.h>

#include <csetjmp>
#include <memory>
#include <optional>
#include <vector>

#include "image/decoders.hpp"

namespace tkm::image::detail {
namespace {

struct PngState {
  Bytes input;
  std::size_t pos = 0;
  char message[200] = "corrupt PNG data";
  DecodeLimits limits;
  RowSink* sink = nullptr;
  std::optional<RowWriter> out;
  std::vector<std::uint8_t> even_rows;  // of an interlaced picture, until its last pass
  std::string size_error;
  bool size_error_is_dimension = false;
};

void on_png_error(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngState*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", message ? message : "corrupt PNG data");
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* state = static_cast<PngState*>(png_get_io_ptr(png));
  if (length > state->input.size() - state->pos) png_error(png, "unexpected end of data");
  std::memcpy(out, state->input.data() + state->pos, length);
  state->pos += length;
}

PixelLayout layout_of(int color_type, int bit_depth, bool has_trns) {
  const bool wide = bit_depth == 16;
  switch (color_type) {
    case PNG_COLOR_TYPE_GRAY:
      if (has_trns) return wide ? PixelLayout::La16 : PixelLayout::La8;
      return wide ? PixelLayout::L16 : PixelLayout::L8;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return wide ? PixelLayout::La16 : PixelLayout::La8;
    case PNG_COLOR_TYPE_PALETTE: return has_trns ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
    case PNG_COLOR_TYPE_RGB:
      if (has_trns) return wide ? PixelLayout::Rgba16 : PixelLayout::Rgba8;
      return wide ? PixelLayout::Rgb16 : PixelLayout::Rgb8;
    default: return wide ? PixelLayout::Rgba16 : PixelLayout::Rgba8;
  }
}

// Deflate turns a byte into at most 1032: data below that share of the filtered rows cannot
// hold them.
std::uint64_t least_compressed_bytes(std::uint64_t filtered) { return filtered / 1032; }

std::uint32_t be32(const std::uint8_t* p);

// The bytes of every IDAT chunk, read from the chunk lengths alone.
std::uint64_t idat_bytes(Bytes bytes) {
  std::uint64_t total = 0;
  for (std::size_t pos = 8; pos + 12 <= bytes.size();) {
    const std::uint32_t length = be32(&bytes[pos]);
    if (length > bytes.size() - pos - 12) break;
    if (std::memcmp(&bytes[pos + 4], "IDAT", 4) == 0) total += length;
    pos += 12 + static_cast<std::size_t>(length);
  }
  return total;
}

// Returns false when libpng raised an error (its text is in state->message) or the size
// check refused the picture (state->size_error).
bool read_png(png_structp png, png_infop info, PngState* state) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, state, read_from_memory);
  // A CRC error in an ancillary chunk only drops that chunk.
  png_set_crc_action(png, PNG_CRC_DEFAULT, PNG_CRC_QUIET_USE);
  png_read_info(png, info);

  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, color_type = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &bit_depth, &color_type, &interlace, nullptr, nullptr);
  const bool has_trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  const PixelLayout layout = layout_of(color_type, bit_depth, has_trns);
  // Expand palettes, low bit depths and tRNS; keep 16-bit samples native-endian.
  png_set_expand(png);
  if (bit_depth == 16) png_set_swap(png);
  const int passes = png_set_interlace_handling(png);
  try {
    check_size(width, height, layout, state->limits);
    check_data_present(least_compressed_bytes(std::uint64_t{png_get_rowbytes(png, info)} * height),
                       idat_bytes(state->input));
    // Adam7's first six passes fill the even rows alone, and the last pass gives each odd row
    // whole: the even rows are held until that pass, the odd ones go as they come.
    if (passes > 1) {
      const std::uint64_t even_bytes = (std::uint64_t{height} + 1) / 2 * width * bytes_per_pixel(layout);
      check_held(even_bytes, "the even rows of an interlaced picture of " + pixels_text(width, height, layout),
                 state->limits);
      state->even_rows.resize(static_cast<std::size_t>(even_bytes));
    }
    state->out.emplace(state->sink, width, height, layout);
  } catch (const DecodeError& e) {
    state->size_error = e.what();
    state->size_error_is_dimension = e.beyond_dimension_limit;
    return false;
  } catch (const std::bad_alloc&) {
    state->size_error = "out of memory";
    return false;
  }

  png_read_update_info(png, info);
  const std::size_t stride = static_cast<std::size_t>(width) * bytes_per_pixel(layout);
  if (png_get_rowbytes(png, info) != stride) png_error(png, "unexpected row size after expansion");
  // With libpng's interlace handling each pass is read as `height` rows, those outside the pass
  // left untouched.
  for (int pass = 1; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < height; ++y) {
      png_read_row(png, y % 2 == 0 ? state->even_rows.data() + y / 2 * stride : nullptr, nullptr);
    }
  }
  for (png_uint_32 y = 0; y < height; ++y) {
    // RowWriter's own errors are thrown: it is only asked for rows the picture has.
    std::uint8_t* row = state->out->row();
    if (passes > 1 && y % 2 == 0) {
      png_read_row(png, nullptr, nullptr);
      std::memcpy(row, state->even_rows.data() + y / 2 * stride, stride);
    } else {
      png_read_row(png, row, nullptr);
    }
    state->out->commit();
  }
  png_read_end(png, nullptr);
  return true;
}

std::uint32_t be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Undoes one row's filter in place. `prior` is the previous unfiltered row (zeros for the
// first). The left neighbour is carried in registers, one lane per channel.
template <std::size_t Bpp, class Predict>
void undo_prediction(std::uint8_t* row, const std::uint8_t* prior, std::size_t length, Predict predict) {
  int left[Bpp] = {}, upper_left[Bpp] = {};
  for (std::size_t i = 0; i < length; i += Bpp) {
    for (std::size_t c = 0; c < Bpp; ++c) {
      const int up = prior[i + c];
      const int value = (row[i + c] + predict(left[c], up, upper_left[c])) & 0xFF;
      row[i + c] = static_cast<std::uint8_t>(value);
      left[c] = value;
      upper_left[c] = up;
    }
  }
}

template <std::size_t Bpp>
bool unfilter_row_of(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* prior, std::size_t length) {
  switch (filter) {
    case 0: return true;
    case 1: undo_prediction<Bpp>(row, prior, length, [](int a, int, int) { return a; }); return true;
    case 2:
      for (std::size_t i = 0; i < length; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
      return true;
    case 3: undo_prediction<Bpp>(row, prior, length, [](int a, int b, int) { return (a + b) >> 1; }); return true;
    case 4: undo_prediction<Bpp>(row, prior, length, paeth); return true;
    default: return false;
  }
}

bool unfilter_row(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* prior, std::size_t length,
                  std::size_t bpp) {
  switch (bpp) {
    case 1: return unfilter_row_of<1>(filter, row, prior, length);
    case 2: return unfilter_row_of<2>(filter, row, prior, length);
    case 3: return unfilter_row_of<3>(filter, row, prior, length);
    default: return unfilter_row_of<4>(filter, row, prior, length);
  }
}

// Large scratch memory kept by each thread from one picture to the next: fresh memory would
// cost a page fault every 4 KiB of every call. Mapped on its own with transparent huge pages
// asked for; between calls its pages are given back lazily (MADV_FREE), so the kernel takes
// them only when memory runs short and until then writing them again costs no fault.
class ReusedBuffer {
 public:
  ReusedBuffer() = default;
  ReusedBuffer(const ReusedBuffer&) = delete;
  ReusedBuffer& operator=(const ReusedBuffer&) = delete;
  ~ReusedBuffer() {
    if (data_) ::munmap(data_, size_);
  }

  std::uint8_t* borrow(std::size_t size) {
    if (size > size_) {
      if (data_) ::munmap(data_, size_);
      data_ = nullptr;
      size_ = 0;
      constexpr std::size_t kHugePage = 2u << 20;
      const std::size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
      void* p = ::mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) throw std::bad_alloc();
      ::madvise(p, rounded, MADV_HUGEPAGE);
      data_ = static_cast<std::uint8_t*>(p);
      size_ = rounded;
    }
    return data_;
  }
  void give_back() {
    if (data_) ::madvise(data_, size_, MADV_FREE);
  }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// The thread's buffers for the image data and its inflated rows, given back at the end of
// each picture.
thread_local ReusedBuffer compressed_buffer, filtered_buffer;

struct GiveBack {
  ~GiveBack() {
    compressed_buffer.give_back();
    filtered_buffer.give_back();
  }
};

struct DeflateDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Up to this size the filtered rows are inflated in one libdeflate call; larger pictures are
// inflated through zlib a row at a time, so that their memory stays a few rows.
constexpr std::size_t kWholeInflateBytes = 48u << 20;

// The filtered rows of the image data: all at once in a scratch buffer, or streamed.
class FilteredRows {
 public:
  FilteredRows() = default;
  FilteredRows(const FilteredRows&) = delete;
  FilteredRows& operator=(const FilteredRows&) = delete;
  ~FilteredRows() {
    if (streaming_) inflateEnd(&stream_);
  }

  bool inflate_whole(Bytes compressed, std::size_t line, std::size_t size) {
    line_ = line;
    whole_ = filtered_buffer.borrow(size);
    std::unique_ptr<libdeflate_decompressor, DeflateDeleter> inflater(libdeflate_alloc_decompressor());
    if (!inflater) fail("out of memory");
    std::size_t produced = 0;
    return libdeflate_zlib_decompress(inflater.get(), compressed.data(), compressed.size(), whole_, size,
                                      &produced) == LIBDEFLATE_SUCCESS &&
           produced == size;
  }

  // `compressed` must outlive the reading.
  void start_streaming(Bytes compressed, std::size_t line) {
    if (inflateInit(&stream_) != Z_OK) fail("out of memory");
    streaming_ = true;
    stream_.next_in = const_cast<Bytef*>(compressed.data());
    stream_.avail_in = static_cast<uInt>(compressed.size());
    line_ = line;
    lines_.resize(2 * line);
  }

  // Line y, read in order; the one before it stays readable.
  std::uint8_t* line(std::uint32_t y) {
    if (whole_) return whole_ + y * line_;
    std::uint8_t* out = lines_.data() + (y % 2) * line_;
    stream_.next_out = out;
    stream_.avail_out = static_cast<uInt>(line_);
    while (stream_.avail_out > 0) {
      const int rc = inflate(&stream_, Z_NO_FLUSH);
      if (stream_.avail_out == 0 || rc == Z_OK) continue;
      if (rc == Z_STREAM_END || rc == Z_BUF_ERROR) fail("not enough image data");
      fail(stream_.msg ? stream_.msg : "corrupt image data");
    }
    return out;
  }

 private:
  std::uint8_t* whole_ = nullptr;
  z_stream stream_{};
  bool streaming_ = false;
  std::size_t line_ = 0;
  std::vector<std::uint8_t> lines_;
};

// The direct road; nullopt sends the file to libpng.
std::optional<DecodedImage> decode_plain_png(Bytes bytes, const DecodeLimits& limits, RowSink* sink) {
  std::size_t pos = 8;
  std::uint32_t width = 0, height = 0;
  std::uint8_t color_type = 0;
  const std::uint8_t* palette = nullptr;
  std::size_t palette_entries = 0;
  const std::uint8_t* trns = nullptr;
  std::size_t trns_entries = 0;
  std::vector<Bytes> idat;
  bool idat_ended = false, saw_iend = false, first = true;
  while (pos + 12 <= bytes.size()) {
    const std::uint32_t length = be32(&bytes[pos]);
    if (length > bytes.size() - pos - 12) return std::nullopt;
    const std::uint8_t* type = &bytes[pos + 4];
    const std::uint8_t* data = &bytes[pos + 8];
    if (libdeflate_crc32(0, type, length + 4) != be32(data + length)) return std::nullopt;
    pos += 12 + static_cast<std::size_t>(length);
    const std::string_view name(reinterpret_cast<const char*>(type), 4);
    if (first != (name == "IHDR")) return std::nullopt;
    first = false;
    if (!idat.empty() && name != "IDAT") idat_ended = true;
    if (name == "IHDR") {
      if (length != 13) return std::nullopt;
      width = be32(data);
      height = be32(data + 4);
      color_type = data[9];
      const bool plain = data[8] == 8 && data[10] == 0 && data[11] == 0 && data[12] == 0 &&
                         (color_type == 0 || color_type == 2 || color_type == 3 || color_type == 4 || color_type == 6);
      if (!plain || width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu) return std::nullopt;
    } else if (name == "PLTE") {
      if (length % 3 != 0 || length == 0 || length > 768 || palette) return std::nullopt;
      palette = data;
      palette_entries = length / 3;
    } else if (name == "tRNS") {
      if (color_type != 3 || length > 256 || trns) return std::nullopt;
      trns = data;
      trns_entries = length;
    } else if (name == "IDAT") {
      if (idat_ended) return std::nullopt;
      idat.push_back(Bytes(data, length));
    } else if (name == "IEND") {
      saw_iend = true;
      break;
    } else if ((type[0] & 0x20) == 0) {
      return std::nullopt;  // an unknown critical chunk
    }
  }
  if (!saw_iend || idat.empty() || (color_type == 3 && !palette)) return std::nullopt;

  const std::size_t file_channels = color_type == 0 || color_type == 3 ? 1 : color_type == 4 ? 2 : color_type == 2 ? 3 : 4;
  const PixelLayout layout = color_type == 0   ? PixelLayout::L8
                             : color_type == 4 ? PixelLayout::La8
                             : color_type == 6 ? PixelLayout::Rgba8
                             : color_type == 2 ? PixelLayout::Rgb8
                             : trns            ? PixelLayout::Rgba8
                                               : PixelLayout::Rgb8;
  check_size(width, height, layout, limits);

  const GiveBack give_back;
  std::size_t compressed_size = 0;
  for (const Bytes& part : idat) compressed_size += part.size();
  std::uint8_t* joined = compressed_buffer.borrow(compressed_size);
  std::size_t at = 0;
  for (const Bytes& part : idat) {
    std::memcpy(joined + at, part.data(), part.size());
    at += part.size();
  }
  const Bytes compressed(joined, compressed_size);
  const std::size_t row_bytes = static_cast<std::size_t>(width) * file_channels;
  const std::size_t line = row_bytes + 1;  // the filter byte, then the row
  const std::size_t filtered_size = line * height;
  check_data_present(least_compressed_bytes(filtered_size), compressed.size());
  FilteredRows filtered;
  if (filtered_size <= kWholeInflateBytes) {
    if (!filtered.inflate_whole(compressed, line, filtered_size)) return std::nullopt;
  } else {
    filtered.start_streaming(compressed, line);
  }

  std::uint8_t rgba_palette[256][4] = {};
  for (std::size_t i = 0; i < 256; ++i) {
    if (i < palette_entries) std::memcpy(rgba_palette[i], palette + 3 * i, 3);
    rgba_palette[i][3] = i < trns_entries ? trns[i] : 255;
  }
  const std::size_t out_bpp = bytes_per_pixel(layout);
  const bool streaming = sink && sink->begin(width, height, layout);
  DecodedImage image;
  if (streaming) {
    image.width = width;
    image.height = height;
    image.layout = layout;
  } else {
    image = make_image(width, height, layout);
  }
  std::vector<std::uint8_t> expanded(color_type == 3 ? static_cast<std::size_t>(width) * out_bpp : 0);
  const std::vector<std::uint8_t> zeros(row_bytes, 0);
  const std::uint8_t* prior = zeros.data();
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* row = filtered.line(y);
    // libpng's text for the same fault; rows may already have been handed over.
    if (!unfilter_row(row[0], row + 1, prior, row_bytes, file_channels)) fail("bad adaptive filter value");
    prior = row + 1;
    const std::uint8_t* pixels = row + 1;
    if (color_type == 3) {
      for (std::size_t x = 0; x < width; ++x) std::memcpy(&expanded[x * out_bpp], rgba_palette[pixels[x]], out_bpp);
      pixels = expanded.data();
    }
    if (streaming) sink->row(pixels);
    else std::memcpy(image.pixels.data() + y * width * out_bpp, pixels, width * out_bpp);
  }
  return image;
}

}  // namespace

DecodedImage decode_png(Bytes bytes, const DecodeLimits& limits, RowSink* sink) {
  if (auto plain = decode_plain_png(bytes, limits, sink)) return std::move(*plain);

  PngState state;
  state.input = bytes;
  state.limits = limits;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, on_png_error, on_png_warning);
  if (!png) fail("out of memory");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    fail("out of memory");
  }
  // Every dimension the format allows reaches our own size check.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  state.sink = sink;
  bool ok = false;
  try {
    ok = read_png(png, info, &state);
  } catch (...) {
    png_destroy_read_struct(&png, &info, nullptr);
    throw;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  if (!state.size_error.empty()) throw DecodeError(state.size_error, state.size_error_is_dimension);
  if (!ok) fail(state.message);
  return state.out->finish();
}

}  // namespace tkm::image::detail
