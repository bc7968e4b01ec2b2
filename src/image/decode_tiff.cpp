// TIFF through libtiff, read from memory, a row (or a row of tiles) at a time. 8- or 16-bit grey
// or RGB samples (or 32-bit float RGB) are kept as stored, alpha included; palettes, grey of
// fewer than 8 bits, 8-bit CMYK and YCbCr (in strips, or JPEG-compressed) are converted here as
// libtiff's RGBA reader would; every other kind (planes stored apart, tiled YCbCr, ...) goes
// through that reader, a strip or a tile row at a time.
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <memory>

#include "image/decoders.hpp"

namespace tkm::image::detail {
namespace {

struct TiffInput {
  Bytes bytes;
  toff_t pos = 0;
  std::string error;
};

tmsize_t read_proc(thandle_t handle, void* out, tmsize_t size) {
  auto* in = static_cast<TiffInput*>(handle);
  if (size < 0 || in->pos >= in->bytes.size()) return 0;
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), in->bytes.size() - in->pos);
  std::memcpy(out, in->bytes.data() + in->pos, n);
  in->pos += n;
  return static_cast<tmsize_t>(n);
}
tmsize_t write_proc(thandle_t, void*, tmsize_t) { return 0; }
toff_t seek_proc(thandle_t handle, toff_t offset, int whence) {
  auto* in = static_cast<TiffInput*>(handle);
  toff_t base = 0;
  if (whence == SEEK_CUR) base = in->pos;
  else if (whence == SEEK_END) base = in->bytes.size();
  if (offset > ~toff_t{0} - base) return static_cast<toff_t>(-1);
  in->pos = base + offset;
  return in->pos;
}
int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t handle) { return static_cast<TiffInput*>(handle)->bytes.size(); }
int map_proc(thandle_t, void**, toff_t*) { return 0; }
void unmap_proc(thandle_t, void*, toff_t) {}

// Keeps the first error as libtiff words it, after the name of the routine that raised it. Some
// of its texts end with a detail from a codec that may give none ("ZLib error: " when the
// compressed data simply runs out); those are finished so that the answer does not stop at a
// colon.
int on_error(TIFF* tif, void* user_data, const char* module, const char* format, va_list args) {
  auto* in = static_cast<TiffInput*>(user_data);
  if (in->error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    std::string message = text;
    while (!message.empty() && message.back() == ' ') message.pop_back();
    if (message.empty() || message.back() == ':') {
      message += " no detail given, at row " + std::to_string(tif ? TIFFCurrentRow(tif) : 0) +
                 " (the data is cut short or damaged)";
    }
    in->error = module && *module ? std::string(module) + ": " + message : message;
  }
  return 1;
}
int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
struct OptionsDeleter {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

[[noreturn]] void fail_tiff(const TiffInput& in, const char* fallback) {
  fail(in.error.empty() ? fallback : in.error);
}

// How the samples of a file are turned into the picture's rows.
enum class Stored { AsIs, Palette, GreyBits, Cmyk, Other };

PixelLayout pick_layout(bool grey, bool alpha, bool wide, bool floating) {
  if (floating) return alpha ? PixelLayout::Rgba32F : PixelLayout::Rgb32F;
  if (grey) return alpha ? (wide ? PixelLayout::La16 : PixelLayout::La8) : (wide ? PixelLayout::L16 : PixelLayout::L8);
  return alpha ? (wide ? PixelLayout::Rgba16 : PixelLayout::Rgba8) : (wide ? PixelLayout::Rgb16 : PixelLayout::Rgb8);
}

}  // namespace

DecodedImage decode_tiff(Bytes bytes, const DecodeLimits& limits, RowSink* sink) {
  TiffInput in;
  in.bytes = bytes;
  std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
  if (!options) fail("out of memory");
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), on_error, &in);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), on_warning, &in);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(),
                                      static_cast<tmsize_t>(std::min(limits.max_alloc_bytes, limits.max_held_bytes)));
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpenExt("memory", "rm", &in, read_proc, write_proc, seek_proc,
                                                          close_proc, size_proc, map_proc, unmap_proc, options.get()));
  if (!tif) fail_tiff(in, "corrupt TIFF header");

  std::uint32_t width = 0, height = 0;
  std::uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG,
                sample_format = SAMPLEFORMAT_UINT;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height)) {
    fail("the image size is missing");
  }
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &sample_format);
  std::uint16_t compression = COMPRESSION_NONE, inkset = INKSET_CMYK;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_INKSET, &inkset);
  if (!TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric)) {
    photometric = samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  }
  // libjpeg turns YCbCr into RGB itself, row by row, as libtiff's RGBA reader has it do.
  if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG && planar == PLANARCONFIG_CONTIG) {
    if (!TIFFSetField(tif.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB)) fail_tiff(in, "cannot read JPEG as RGB");
    photometric = PHOTOMETRIC_RGB;
  }
  const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
  const std::uint16_t colour_samples = grey ? 1 : 3;
  const bool alpha = samples > colour_samples;

  // The kinds read row by row and converted here, giving what libtiff's RGBA reader gives;
  // every other kind goes through that reader, a strip or a tile row at a time.
  const bool floating = sample_format == SAMPLEFORMAT_IEEEFP && bits == 32;
  const bool contig_uint = planar == PLANARCONFIG_CONTIG && sample_format == SAMPLEFORMAT_UINT;
  Stored kind = Stored::Other;
  if (planar == PLANARCONFIG_CONTIG && (photometric == PHOTOMETRIC_RGB || grey) &&
      samples == colour_samples + (alpha ? 1 : 0) &&
      ((sample_format == SAMPLEFORMAT_UINT && (bits == 8 || bits == 16)) || (floating && !grey))) {
    kind = Stored::AsIs;
  } else if (contig_uint && photometric == PHOTOMETRIC_PALETTE && samples == 1 &&
             (bits == 1 || bits == 2 || bits == 4 || bits == 8)) {
    kind = Stored::Palette;
  } else if (contig_uint && grey && samples == 1 && (bits == 1 || bits == 2 || bits == 4)) {
    kind = Stored::GreyBits;
  } else if (contig_uint && photometric == PHOTOMETRIC_SEPARATED && inkset == INKSET_CMYK && samples >= 4 &&
             bits == 8) {
    kind = Stored::Cmyk;
  }

  // YCbCr in blocks (h x v luma samples, then Cb and Cr), stored in strips: read a row of
  // blocks at a time, converted with libtiff's own tables for the file. A height that ends
  // inside a row of blocks is left to the RGBA reader, as the rows of that last block cannot be
  // read one by one.
  std::uint16_t sub_h = 2, sub_v = 2;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_YCBCRSUBSAMPLING, &sub_h, &sub_v);
  auto block_side = [](std::uint16_t n) { return n == 1 || n == 2 || n == 4; };
  if (contig_uint && photometric == PHOTOMETRIC_YCBCR && samples == 3 && bits == 8 && !TIFFIsTiled(tif.get()) &&
      block_side(sub_h) && block_side(sub_v) && height % sub_v == 0) {
    const PixelLayout layout = PixelLayout::Rgb8;
    check_size(width, height, layout, limits);
    const std::size_t block_bytes = std::size_t{sub_h} * sub_v + 2;
    const std::size_t block_row = (width + sub_h - 1) / sub_h * block_bytes;
    const std::size_t line = block_row / sub_v;
    if (block_row % sub_v != 0 || TIFFScanlineSize64(tif.get()) != line) fail("unexpected scanline size");
    char reason[1024] = "";
    TIFFRGBAImage reader{};
    if (!TIFFRGBAImageBegin(&reader, tif.get(), 0, reason) || !reader.ycbcr) {
      fail(reason[0] ? reason : "unsupported YCbCr layout");
    }
    const std::unique_ptr<TIFFRGBAImage, decltype(&TIFFRGBAImageEnd)> reader_end(&reader, &TIFFRGBAImageEnd);
    std::vector<std::uint8_t> blocks(block_row);
    RowWriter out(sink, width, height, layout);
    for (std::uint32_t top = 0; top < height; top += sub_v) {
      for (std::uint32_t i = 0; i < sub_v; ++i) {
        if (TIFFReadScanline(tif.get(), blocks.data() + i * line, top + i, 0) < 0) fail_tiff(in, "corrupt strip");
      }
      for (std::uint32_t i = 0; i < sub_v; ++i) {
        std::uint8_t* row = out.row();
        for (std::size_t x = 0; x < width; ++x) {
          const std::uint8_t* block = blocks.data() + x / sub_h * block_bytes;
          std::uint32_t r = 0, g = 0, b = 0;
          TIFFYCbCrtoRGB(reader.ycbcr, block[i * sub_h + x % sub_h], block[sub_h * sub_v], block[sub_h * sub_v + 1], &r,
                         &g, &b);
          row[x * 3] = static_cast<std::uint8_t>(r);
          row[x * 3 + 1] = static_cast<std::uint8_t>(g);
          row[x * 3 + 2] = static_cast<std::uint8_t>(b);
        }
        out.commit();
      }
    }
    return out.finish();
  }

  std::array<std::array<std::uint8_t, 256>, 3> colour_map{};
  if (kind == Stored::Palette) {
    std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (!TIFFGetField(tif.get(), TIFFTAG_COLORMAP, &red, &green, &blue)) fail("the palette (Colormap) is missing");
    // Maps of 8-bit values stored in 16-bit entries are common; libtiff takes them as they are.
    const std::size_t entries = std::size_t{1} << bits;
    bool sixteen_bit = false;
    for (std::size_t i = 0; i < entries; ++i) sixteen_bit = sixteen_bit || red[i] >= 256 || green[i] >= 256 || blue[i] >= 256;
    const std::uint16_t* maps[3] = {red, green, blue};
    for (std::size_t c = 0; c < 3; ++c) {
      for (std::size_t i = 0; i < entries; ++i) {
        colour_map[c][i] = static_cast<std::uint8_t>(sixteen_bit ? maps[c][i] >> 8 : maps[c][i]);
      }
    }
  }

  if (kind != Stored::Other) {
    const PixelLayout layout = pick_layout(grey, alpha, kind == Stored::AsIs && bits == 16, floating);
    check_size(width, height, layout, limits);
    const std::size_t channels = channel_count(layout);
    const std::uint64_t pixel_bits = std::uint64_t{bits} * samples;
    const std::size_t stored_stride = static_cast<std::size_t>((width * pixel_bits + 7) / 8);
    const unsigned range = (1u << std::min<unsigned>(bits, 8)) - 1;
    auto sample_at = [&](const std::uint8_t* stored, std::size_t x) -> unsigned {
      if (bits == 8) return stored[x];
      const std::size_t bit = x * bits;
      return (stored[bit / 8] >> (8 - bits - bit % 8)) & range;
    };
    // Turns a row as stored into the picture's row.
    auto convert = [&](const std::uint8_t* stored, std::uint8_t* row) {
      switch (kind) {
        case Stored::AsIs:
          if (stored != row) std::memcpy(row, stored, stored_stride);
          if (photometric != PHOTOMETRIC_MINISWHITE) return;
          if (bits == 8) {
            for (std::size_t x = 0; x < width; ++x) row[x * channels] = 255 - row[x * channels];
          } else {
            auto* wide = reinterpret_cast<std::uint16_t*>(row);
            for (std::size_t x = 0; x < width; ++x) wide[x * channels] = 65535 - wide[x * channels];
          }
          return;
        case Stored::Palette:
          for (std::size_t x = 0; x < width; ++x) {
            const unsigned index = sample_at(stored, x);
            for (std::size_t c = 0; c < 3; ++c) row[x * 3 + c] = colour_map[c][index];
          }
          return;
        case Stored::GreyBits:
          for (std::size_t x = 0; x < width; ++x) {
            const unsigned v = sample_at(stored, x);
            row[x] = static_cast<std::uint8_t>(((photometric == PHOTOMETRIC_MINISWHITE ? range - v : v) * 255) / range);
          }
          return;
        case Stored::Cmyk:
          for (std::size_t x = 0; x < width; ++x) {
            const std::uint8_t* p = stored + x * samples;
            const unsigned k = 255u - p[3];
            for (std::size_t c = 0; c < 3; ++c) row[x * 4 + c] = static_cast<std::uint8_t>(k * (255u - p[c]) / 255u);
            row[x * 4 + 3] = 255;
          }
          return;
        case Stored::Other: return;
      }
    };

    if (TIFFIsTiled(tif.get())) {
      std::uint32_t tile_width = 0, tile_height = 0;
      TIFFGetField(tif.get(), TIFFTAG_TILEWIDTH, &tile_width);
      TIFFGetField(tif.get(), TIFFTAG_TILELENGTH, &tile_height);
      const std::uint64_t tile_row_bytes = (std::uint64_t{tile_width} * pixel_bits + 7) / 8;
      if (tile_width == 0 || tile_height == 0 || (tile_width * pixel_bits) % 8 != 0 ||
          TIFFTileRowSize64(tif.get()) != tile_row_bytes ||
          TIFFTileSize64(tif.get()) != tile_row_bytes * tile_height) {
        fail("unexpected tile size");
      }
      const std::uint32_t band_height = std::min(tile_height, height);
      // One row of tiles at a time: a tile and the band of rows it is copied into.
      check_held(tile_row_bytes * tile_height + std::uint64_t{stored_stride} * band_height,
                 "a row of " + std::to_string(tile_width) + "x" + std::to_string(tile_height) + " tiles " +
                     std::to_string(width) + " pixels wide",
                 limits);
      RowWriter out(sink, width, height, layout);
      std::vector<std::uint8_t> tile(static_cast<std::size_t>(tile_row_bytes * tile_height));
      std::vector<std::uint8_t> band(band_height * stored_stride);
      for (std::uint32_t ty = 0; ty < height; ty += tile_height) {
        const std::uint32_t rows = std::min(tile_height, height - ty);
        for (std::uint32_t tx = 0; tx < width; tx += tile_width) {
          if (TIFFReadTile(tif.get(), tile.data(), tx, ty, 0, 0) < 0) fail_tiff(in, "corrupt tile");
          const std::size_t at = static_cast<std::size_t>(tx * pixel_bits / 8);
          const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(tile_row_bytes), stored_stride - at);
          for (std::uint32_t y = 0; y < rows; ++y) {
            std::memcpy(band.data() + y * stored_stride + at, tile.data() + y * tile_row_bytes, length);
          }
        }
        for (std::uint32_t y = 0; y < rows; ++y) {
          convert(band.data() + y * stored_stride, out.row());
          out.commit();
        }
      }
      return out.finish();
    }
    if (TIFFScanlineSize64(tif.get()) != stored_stride) fail("unexpected scanline size");
    RowWriter out(sink, width, height, layout);
    std::vector<std::uint8_t> stored(kind == Stored::AsIs ? 0 : stored_stride);
    for (std::uint32_t y = 0; y < height; ++y) {
      std::uint8_t* row = out.row();
      // Rows kept as stored are read in place.
      std::uint8_t* target = kind == Stored::AsIs ? row : stored.data();
      if (TIFFReadScanline(tif.get(), target, y, 0) < 0) fail_tiff(in, "corrupt strip");
      convert(target, row);
      out.commit();
    }
    return out.finish();
  }

  char reason[1024] = "";
  if (!TIFFRGBAImageOK(tif.get(), reason)) fail(reason[0] ? reason : "unsupported TIFF layout");
  const bool wide = bits == 16;
  const PixelLayout layout = pick_layout(grey, alpha, wide, false);
  check_size(width, height, layout, limits);
  check_size(width, height, PixelLayout::Rgba8, limits);
  // A band of rows at a time, a strip's or a tile row's worth, so that a strip is decoded once.
  // Pictures stored in another orientation are read in one band, which libtiff turns round.
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &orientation);
  std::uint32_t band_height = height;
  if (orientation == ORIENTATION_TOPLEFT) {
    if (TIFFIsTiled(tif.get())) TIFFGetField(tif.get(), TIFFTAG_TILELENGTH, &band_height);
    else TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ROWSPERSTRIP, &band_height);
    band_height = std::clamp<std::uint32_t>(band_height, 1, height);
  }
  // The band in RGBA, and libtiff's own buffer for the strip or tile row it decodes (a plane at
  // a time when the planes are stored apart).
  const std::uint64_t decoded = (TIFFIsTiled(tif.get()) ? TIFFTileSize64(tif.get()) : TIFFStripSize64(tif.get())) *
                                (planar == PLANARCONFIG_SEPARATE ? samples : 1);
  check_held(std::uint64_t{width} * band_height * 4 + decoded,
             "a band of " + pixels_text(width, band_height, PixelLayout::Rgba8) + " and the data it is decoded from",
             limits);
  TIFFRGBAImage reader{};
  if (!TIFFRGBAImageBegin(&reader, tif.get(), 0, reason)) fail(reason[0] ? reason : "unsupported TIFF layout");
  const std::unique_ptr<TIFFRGBAImage, decltype(&TIFFRGBAImageEnd)> reader_end(&reader, &TIFFRGBAImageEnd);
  reader.req_orientation = ORIENTATION_TOPLEFT;
  std::vector<std::uint32_t> raster(static_cast<std::size_t>(width) * band_height);
  RowWriter out(sink, width, height, layout);
  const std::size_t channels = channel_count(layout);
  for (std::uint32_t band_top = 0; band_top < height; band_top += band_height) {
    const std::uint32_t rows = std::min(band_height, height - band_top);
    reader.row_offset = static_cast<int>(band_top);
    reader.col_offset = 0;
    if (!TIFFRGBAImageGet(&reader, raster.data(), width, rows)) fail_tiff(in, "corrupt image data");
    for (std::uint32_t y = 0; y < rows; ++y) {
      std::uint8_t* row = out.row();
      for (std::size_t x = 0; x < width; ++x) {
        const std::uint32_t p = raster[static_cast<std::size_t>(y) * width + x];
        const std::uint8_t rgba[4] = {static_cast<std::uint8_t>(TIFFGetR(p)), static_cast<std::uint8_t>(TIFFGetG(p)),
                                      static_cast<std::uint8_t>(TIFFGetB(p)), static_cast<std::uint8_t>(TIFFGetA(p))};
        const std::uint8_t picked[4] = {rgba[0], grey ? rgba[3] : rgba[1], rgba[2], rgba[3]};
        for (std::size_t c = 0; c < channels; ++c) {
          if (wide) reinterpret_cast<std::uint16_t*>(row)[x * channels + c] = static_cast<std::uint16_t>(picked[c] * 257);
          else row[x * channels + c] = picked[c];
        }
      }
      out.commit();
    }
  }
  return out.finish();
}

}  // namespace tkm::image::detail
