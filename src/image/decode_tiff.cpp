// TIFF through libtiff, read from memory. Strips or tiles of 8- or 16-bit grey or RGB samples
// (or 32-bit float RGB) are read as stored, alpha included; every other kind (palettes, YCbCr,
// CMYK, planes stored apart, fewer than 8 bits) goes through libtiff's RGBA reader.
#include <tiffio.h>

#include <algorithm>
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
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(limits.max_alloc_bytes));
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
  if (!TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric)) {
    photometric = samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  }
  const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
  const std::uint16_t colour_samples = grey ? 1 : 3;
  const bool alpha = samples > colour_samples;

  const bool floating = sample_format == SAMPLEFORMAT_IEEEFP && bits == 32;
  const bool as_stored =
      planar == PLANARCONFIG_CONTIG &&
      (photometric == PHOTOMETRIC_RGB || grey) && samples == colour_samples + (alpha ? 1 : 0) &&
      ((sample_format == SAMPLEFORMAT_UINT && (bits == 8 || bits == 16)) || (floating && !grey));

  if (as_stored) {
    const PixelLayout layout = pick_layout(grey, alpha, bits == 16, floating);
    check_size(width, height, layout, limits);
    const std::size_t pixel_bytes = bytes_per_pixel(layout);
    const std::size_t stride = static_cast<std::size_t>(width) * pixel_bytes;
    const std::size_t channels = channel_count(layout);
    auto finish_row = [&](std::uint8_t* row) {
      if (photometric != PHOTOMETRIC_MINISWHITE) return;
      if (bits == 8) {
        for (std::size_t x = 0; x < width; ++x) row[x * channels] = 255 - row[x * channels];
      } else {
        auto* samples = reinterpret_cast<std::uint16_t*>(row);
        for (std::size_t x = 0; x < width; ++x) samples[x * channels] = 65535 - samples[x * channels];
      }
    };
    if (TIFFIsTiled(tif.get())) {
      std::uint32_t tile_width = 0, tile_height = 0;
      TIFFGetField(tif.get(), TIFFTAG_TILEWIDTH, &tile_width);
      TIFFGetField(tif.get(), TIFFTAG_TILELENGTH, &tile_height);
      if (tile_width == 0 || tile_height == 0 ||
          TIFFTileSize64(tif.get()) != static_cast<std::uint64_t>(tile_width) * tile_height * pixel_bytes) {
        fail("unexpected tile size");
      }
      check_size(tile_width, tile_height, layout, DecodeLimits{0xFFFFFFFFu, 0xFFFFFFFFu, limits.max_alloc_bytes});
      const std::uint32_t band_height = std::min(tile_height, height);
      check_size(width, band_height, layout, DecodeLimits{0xFFFFFFFFu, 0xFFFFFFFFu, limits.max_alloc_bytes});
      RowWriter out(sink, width, height, layout);
      // One row of tiles at a time.
      std::vector<std::uint8_t> tile(static_cast<std::size_t>(tile_width) * tile_height * pixel_bytes);
      std::vector<std::uint8_t> band(band_height * stride);
      for (std::uint32_t ty = 0; ty < height; ty += tile_height) {
        const std::uint32_t rows = std::min(tile_height, height - ty);
        for (std::uint32_t tx = 0; tx < width; tx += tile_width) {
          if (TIFFReadTile(tif.get(), tile.data(), tx, ty, 0, 0) < 0) fail_tiff(in, "corrupt tile");
          const std::size_t columns = std::min(tile_width, width - tx);
          for (std::uint32_t y = 0; y < rows; ++y) {
            std::memcpy(band.data() + y * stride + tx * pixel_bytes,
                        tile.data() + static_cast<std::size_t>(y) * tile_width * pixel_bytes, columns * pixel_bytes);
          }
        }
        for (std::uint32_t y = 0; y < rows; ++y) {
          std::uint8_t* row = out.row();
          std::memcpy(row, band.data() + y * stride, stride);
          finish_row(row);
          out.commit();
        }
      }
      return out.finish();
    }
    if (TIFFScanlineSize64(tif.get()) != stride) fail("unexpected scanline size");
    RowWriter out(sink, width, height, layout);
    for (std::uint32_t y = 0; y < height; ++y) {
      std::uint8_t* row = out.row();
      if (TIFFReadScanline(tif.get(), row, y, 0) < 0) fail_tiff(in, "corrupt strip");
      finish_row(row);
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
  TIFFRGBAImage reader{};
  if (!TIFFRGBAImageBegin(&reader, tif.get(), 0, reason)) fail(reason[0] ? reason : "unsupported TIFF layout");
  const std::unique_ptr<TIFFRGBAImage, decltype(&TIFFRGBAImageEnd)> reader_end(&reader, &TIFFRGBAImageEnd);
  reader.req_orientation = ORIENTATION_TOPLEFT;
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
