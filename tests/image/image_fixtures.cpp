/*
 * Builds small image files in memory for tests, either by driving the format's own codec library
 * or by laying out the container bytes by hand. Callers pass packed samples, often from pattern(),
 * and get the whole file back as Bytes. Libraries that write only to a path go through
 * temp_path(), read_file() and a remove, and the writer must be closed before the read. Hand-built
 * formats rely on the put helpers for byte order, so header offsets and sizes there have to be
 * kept in step by hand. A few functions go the other way: they alter a finished file, or take JPEG
 * structure and bytes back out for checking.
 */
#include "image_fixtures.hpp"

#include <gif_lib.h>
#include <png.h>
#include <zlib.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <webp/encode.h>
#include <webp/mux_types.h>
#include <aom/aom_encoder.h>
#include <aom/aomcx.h>

#include <OpenEXR/ImfRgbaFile.h>
#include <OpenEXR/ImfTiledRgbaFile.h>
#include <Imath/half.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

#include <stb_image_write.h>

#include "base/base64.hpp"

namespace tkm::image::fixtures {
namespace {

// Only the low 16 bits are kept, so 0x12345 is written as 45 23.
void put16le(Bytes& out, std::uint32_t v) {
  out.push_back(v & 0xFF);
  out.push_back((v >> 8) & 0xFF);
}
void put32le(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back((v >> (8 * i)) & 0xFF);
}
void put32be(Bytes& out, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back((v >> (8 * i)) & 0xFF);
}

// A file that cannot be opened gives an empty result, not an exception, because the stream
// iterator then starts at its end.
Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The process id keeps test processes running side by side apart, and the counter keeps calls
// within one process apart. The counter is a plain static, so calls must not overlap between
// threads. The name is only made up here; no file is created.
std::filesystem::path temp_path(const char* suffix) {
  static int counter = 0;
  return std::filesystem::temp_directory_path() /
         ("tkm-image-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + suffix);
}

// Callback for stb's writer, which hands over the file in several pieces. It therefore has to
// append and must never replace what is already there.
void append_to(void* context, void* data, int size) {
  auto* out = static_cast<Bytes*>(context);
  out->insert(out->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
}

// libpng passes no context argument, so the target vector is fetched from the io pointer that
// png_set_write_fn stored.
void append_png_output(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}

// Uses the PNG colour type numbers: 0 grey and 3 palette index take one sample, 4 grey with alpha
// two, 2 RGB three. Anything else counts as RGBA with four.
int png_channels(int color_type) {
  return color_type == 0 || color_type == 3 ? 1 : color_type == 4 ? 2 : color_type == 2 ? 3 : 4;
}

}  // namespace

// Fills interleaved rows with a repeatable picture: a gradient, diagonal-like stripes and a little
// noise. The same arguments give the same bytes, because the noise comes from a generator seeded
// only by seed.
Bytes pattern(std::uint32_t width, std::uint32_t height, int channels, std::uint32_t seed) {
  Bytes out(static_cast<std::size_t>(width) * height * channels);
  // Unsigned arithmetic wraps by definition, so the sequence is the same on every platform. Seed 0
  // starts at state 1.
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        state = state * 1664525u + 1013904223u;
        // The horizontal ramp grows with the channel, so channels differ. In the last column
        // channel 0 gets 255 * 1 / 3 = 85 and channel 2 gets 255. The max calls keep an image one
        // pixel wide from dividing by zero.
        const int gradient = static_cast<int>((x * 255) / std::max(1u, width - 1) * (c + 1) / 3 + (y * 97) / std::max(1u, height));
        const int stripes = ((x / 7 + y / 5 + c) % 3 == 0) ? 90 : 0;
        // The top four bits give noise from 0 to 15. In a generator of this kind the low bits
        // repeat with short periods.
        const int noise = static_cast<int>(state >> 28);
        // The sum can pass 255, and the mask then wraps it round, which leaves sharp edges in the
        // picture. For example 255 + 90 + 15 = 360 is stored as 104.
        out[(static_cast<std::size_t>(y) * width + x) * channels + c] =
            static_cast<std::uint8_t>((gradient + stripes + noise) & 0xFF);
      }
    }
  }
  return out;
}

// Samples must already be packed as PNG stores them: rows start on a byte, pixels under 8 bits are
// packed together, and 16-bit samples are big-endian, since no libpng transform is switched on. An
// empty palette_rgb or trns leaves that chunk out.
Bytes png(std::uint32_t width, std::uint32_t height, int color_type, int bit_depth, const Bytes& samples, int level,
          const Bytes& palette_rgb, const Bytes& trns) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back to this point, so a failure in any later libpng call
  // surfaces as this exception.
  if (setjmp(png_jmpbuf(png))) throw std::runtime_error("png write failed");
  png_set_write_fn(png, &out, append_png_output, nullptr);
  png_set_compression_level(png, level);
  png_set_IHDR(png, info, width, height, bit_depth, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!palette_rgb.empty()) {
    std::vector<png_color> colours(palette_rgb.size() / 3);
    for (std::size_t i = 0; i < colours.size(); ++i)
      colours[i] = png_color{palette_rgb[3 * i], palette_rgb[3 * i + 1], palette_rgb[3 * i + 2]};
    png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
  }
  // Transparency comes after the palette, and both have to be set before png_write_info, which
  // writes those chunks.
  if (!trns.empty()) png_set_tRNS(png, info, trns.data(), static_cast<int>(trns.size()), nullptr);
  png_write_info(png, info);
  // Rounds each row up to whole bytes. A 1-bit grey row of 10 pixels has 10 bits, and (10 + 7) / 8
  // gives 2 bytes.
  const std::size_t stride = (static_cast<std::size_t>(width) * png_channels(color_type) * bit_depth + 7) / 8;
  for (std::uint32_t y = 0; y < height; ++y) {
    png_write_row(png, const_cast<png_bytep>(samples.data() + y * stride));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Produces the signature, a correct IHDR and one zero-filled IDAT, with no IEND. The zeros are not
// a zlib stream, so the file serves for reading the header and not for decoding pixels. Nothing is
// allocated for the picture, so the declared size can be huge while the file stays at 45 +
// idat_bytes bytes.
Bytes png_header_only(std::uint32_t width, std::uint32_t height, int color_type, int bit_depth, bool interlaced,
                      std::size_t idat_bytes) {
  auto append_chunk = [](Bytes& out, std::string_view type, const Bytes& data) {
    // The CRC covers the chunk type and the data but not the length, so the two are joined first
    // and the length is written separately.
    Bytes body(type.begin(), type.end());
    body.insert(body.end(), data.begin(), data.end());
    const uLong crc = crc32(0, body.data(), static_cast<uInt>(body.size()));
    put32be(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), body.begin(), body.end());
    put32be(out, static_cast<std::uint32_t>(crc));
  };
  Bytes header;
  put32be(header, width);
  put32be(header, height);
  // The last five IHDR bytes, bringing it to 13: depth, colour type, compression, filter and
  // interlace method.
  for (int v : {bit_depth, color_type, 0, 0, interlaced ? 1 : 0}) header.push_back(static_cast<std::uint8_t>(v));
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  append_chunk(out, "IHDR", header);
  append_chunk(out, "IDAT", Bytes(idat_bytes, 0));
  return out;
}

// Takes ordinary top-to-bottom rows of 8-bit samples; libpng splits them into the seven Adam7
// passes.
Bytes png_interlaced(std::uint32_t width, std::uint32_t height, int color_type, const Bytes& samples) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) throw std::runtime_error("png write failed");
  png_set_write_fn(png, &out, append_png_output, nullptr);
  png_set_IHDR(png, info, width, height, 8, color_type, PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const std::size_t stride = static_cast<std::size_t>(width) * png_channels(color_type);
  // Each pass picks pixels from all over the image, so png_write_image needs pointers to all the
  // rows at once, unlike the row-by-row loop in png().
  std::vector<png_bytep> rows(height);
  for (std::uint32_t y = 0; y < height; ++y) rows[y] = const_cast<png_bytep>(samples.data() + y * stride);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Puts a tEXt chunk with a fixed, uncomputed CRC straight after IHDR. The lower-case first letter
// marks the chunk as ancillary, so a decoder may drop it and still show the picture. The input
// must start with a complete PNG signature and IHDR.
Bytes with_damaged_ancillary_chunk(const Bytes& png_file) {
  // 8 bytes of signature, 12 of chunk length, type and CRC, and 13 of IHDR data: the next chunk
  // starts at byte 33.
  const std::size_t after_ihdr = 8 + 12 + 13;
  Bytes out(png_file.begin(), png_file.begin() + after_ihdr);
  const Bytes chunk = {0, 0, 0, 4, 't', 'E', 'X', 't', 'a', 0, 'b', 'c', 0xDE, 0xAD, 0xBE, 0xEF};
  out.insert(out.end(), chunk.begin(), chunk.end());
  out.insert(out.end(), png_file.begin() + after_ihdr, png_file.end());
  return out;
}

// One channel gives a grey JPEG; any other count is read as RGB and stored with chroma halved both
// ways (4:2:0). The pitch of 0 tells TurboJPEG that the rows are tightly packed.
Bytes jpeg(std::uint32_t width, std::uint32_t height, int channels, const Bytes& samples, int quality) {
  tjhandle handle = tjInitCompress();
  // A null buffer makes TurboJPEG allocate the output itself, which is why it is copied into a
  // vector and then released with tjFree.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  if (tjCompress2(handle, samples.data(), static_cast<int>(width), 0, static_cast<int>(height),
                  channels == 1 ? TJPF_GRAY : TJPF_RGB, &buffer, &size, channels == 1 ? TJSAMP_GRAY : TJSAMP_420,
                  quality, 0) != 0) {
    throw std::runtime_error(tjGetErrorStr2(handle));
  }
  Bytes out(buffer, buffer + size);
  tjFree(buffer);
  tjDestroy(handle);
  return out;
}

// Quality 100 without chroma subsampling keeps the decoded inks close to the input, so tests can
// compare with a small tolerance.
Bytes jpeg_cmyk(std::uint32_t width, std::uint32_t height, const Bytes& cmyk) {
  tjhandle handle = tjInitCompress();
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  if (tjCompress2(handle, cmyk.data(), static_cast<int>(width), 0, static_cast<int>(height), TJPF_CMYK, &buffer, &size,
                  TJSAMP_444, 100, 0) != 0) {
    throw std::runtime_error(tjGetErrorStr2(handle));
  }
  Bytes out(buffer, buffer + size);
  tjFree(buffer);
  tjDestroy(handle);
  return out;
}

// Writes one or two full-canvas frames that share the global palette. A negative transparent_index
// leaves out the graphics control block. The second frame ignores indices and is filled with index
// 0, so it is easy to tell from the first.
Bytes gif(std::uint32_t width, std::uint32_t height, const Bytes& indices, const Bytes& palette_rgb,
          int transparent_index, bool second_frame, bool interlaced) {
  Bytes out;
  int error = 0;
  GifFileType* g = EGifOpen(&out,
                            [](GifFileType* f, const GifByteType* data, int n) {
                              auto* o = static_cast<Bytes*>(f->UserData);
                              o->insert(o->end(), data, data + n);
                              // giflib compares this count with what it asked for and treats a
                              // smaller number as a write error.
                              return n;
                            },
                            &error);
  // giflib takes colour tables of 2^n entries only.
  std::size_t entries = 2;
  while (entries < palette_rgb.size() / 3) entries *= 2;
  std::vector<GifColorType> colours(entries, GifColorType{0, 0, 0});
  for (std::size_t i = 0; i < palette_rgb.size() / 3; ++i)
    colours[i] = GifColorType{palette_rgb[3 * i], palette_rgb[3 * i + 1], palette_rgb[3 * i + 2]};
  ColorMapObject* map = GifMakeMapObject(static_cast<int>(colours.size()), colours.data());
  // Selects GIF89a, the version that has extensions. It must come before the screen descriptor,
  // because the version is part of the header written with it.
  EGifSetGifVersion(g, true);
  EGifPutScreenDesc(g, static_cast<int>(width), static_cast<int>(height), 8, 0, map);
  for (int frame = 0; frame < (second_frame ? 2 : 1); ++frame) {
    // A graphics control block applies only to the image that follows it, so it is repeated for
    // each frame.
    if (transparent_index >= 0) {
      GraphicsControlBlock gcb{};
      gcb.TransparentColor = transparent_index;
      GifByteType ext[4];
      const size_t n = EGifGCBToExtension(&gcb, ext);
      EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext);
    }
    EGifPutImageDesc(g, 0, 0, static_cast<int>(width), static_cast<int>(height), interlaced, nullptr);
    // giflib only records the interlace flag and writes lines in the order given, so the order is
    // worked out here. For height 8 the passes give rows 0, then 4, then 2 and 6, then 1, 3, 5 and
    // 7.
    std::vector<std::uint32_t> order;
    for (int pass = 0; pass < (interlaced ? 4 : 1); ++pass) {
      const std::uint32_t start = interlaced ? std::array{0, 4, 2, 1}[pass] : 0;
      const std::uint32_t step = interlaced ? std::array{8, 8, 4, 2}[pass] : 1;
      for (std::uint32_t y = start; y < height; y += step) order.push_back(y);
    }
    for (std::uint32_t y : order) {
      // A copy is needed because EGifPutLine takes a writable line, and because the second frame
      // overwrites it.
      Bytes row(indices.begin() + y * width, indices.begin() + (y + 1) * width);
      if (frame == 1) std::fill(row.begin(), row.end(), 0);
      EGifPutLine(g, row.data(), static_cast<int>(width));
    }
  }
  EGifCloseFile(g, &error);
  GifFreeMapObject(map);
  return out;
}

// Four channels are read as RGBA, any other count as RGB. Colours under zero alpha may come back
// changed, since WebP's simple lossless calls do not preserve them.
Bytes webp_lossless(std::uint32_t width, std::uint32_t height, int channels, const Bytes& samples) {
  // Starts as null so that a failed encode, which reports size 0, turns into an empty result.
  std::uint8_t* buffer = nullptr;
  const std::size_t size =
      channels == 4 ? WebPEncodeLosslessRGBA(samples.data(), static_cast<int>(width), static_cast<int>(height),
                                             static_cast<int>(width) * 4, &buffer)
                    : WebPEncodeLosslessRGB(samples.data(), static_cast<int>(width), static_cast<int>(height),
                                            static_cast<int>(width) * 3, &buffer);
  Bytes out(buffer, buffer + size);
  WebPFree(buffer);
  return out;
}

// Samples are in the host's byte order, which libtiff also uses for the file when opened with
// plain "w". A pixel row must fill whole bytes. Two or four channels mark the last one as
// unassociated alpha.
Bytes tiff(std::uint32_t width, std::uint32_t height, int channels, int bits, const Bytes& native_samples, bool tiled) {
  const auto path = temp_path(".tif");
  TIFF* t = TIFFOpen(path.c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, channels);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, channels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  if (channels == 2 || channels == 4) {
    const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    // Has to follow SAMPLESPERPIXEL, because libtiff rejects more extra samples than the pixel
    // has.
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  const std::size_t stride = static_cast<std::size_t>(width) * channels * bits / 8;
  if (tiled) {
    // TIFF requires tile sides to be multiples of 16, so this is the smallest tile.
    TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
    Bytes tile(16 * 16 * channels * bits / 8);
    for (std::uint32_t ty = 0; ty < height; ty += 16) {
      for (std::uint32_t tx = 0; tx < width; tx += 16) {
        // Tiles at the right and bottom edges are stored whole, so the part outside the image is
        // cleared of what the previous tile left there.
        std::fill(tile.begin(), tile.end(), 0);
        for (std::uint32_t y = 0; y < 16 && ty + y < height; ++y) {
          // For 8-bit RGB at width 20, the second tile starts at x = 16 and copies 4 * 3 = 12
          // bytes into a tile row of 48.
          const std::size_t n = std::min<std::uint32_t>(16, width - tx) * channels * bits / 8;
          std::memcpy(tile.data() + y * 16 * channels * bits / 8,
                      native_samples.data() + (ty + y) * stride + tx * channels * bits / 8, n);
        }
        TIFFWriteTile(t, tile.data(), tx, ty, 0, 0);
      }
    }
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4);
    for (std::uint32_t y = 0; y < height; ++y) {
      TIFFWriteScanline(t, const_cast<std::uint8_t*>(native_samples.data() + y * stride), y, 0);
    }
  }
  TIFFClose(t);
  Bytes out = read_file(path);
  std::filesystem::remove(path);
  return out;
}

// Lays out a little-endian 8-bit RGB TIFF by hand, with the strip stored exactly as given under
// the stated compression tag. Nothing checks that the two agree. A nonzero strip_bytes replaces
// the true length in the directory, so the declared count can differ from the data present.
Bytes tiff_one_strip(std::uint32_t width, std::uint32_t height, int compression, const Bytes& strip,
                     std::uint32_t strip_bytes) {
  struct Entry { std::uint16_t tag, type; std::uint32_t count, value; };
  // The strip follows the 8-byte header, the 2-byte entry count, 9 entries of 12 bytes and the
  // 4-byte link to the next directory: 8 + 2 + 108 + 4 = 122. Adding an entry means changing
  // kEntries, or the offset goes wrong.
  constexpr std::uint32_t kEntries = 9, kStripAt = 8 + 2 + kEntries * 12 + 4;
  // TIFF wants entries in ascending tag order. Type 3 is a 16-bit and type 4 a 32-bit value; in
  // little-endian order a short written as 32 bits still sits in the first two bytes of its field.
  const Entry entries[kEntries] = {
      {256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 1, 8}, {259, 3, 1, static_cast<std::uint32_t>(compression)},
      {262, 3, 1, 2},     {273, 4, 1, kStripAt}, {277, 3, 1, 3}, {278, 4, 1, height},
      {279, 4, 1, strip_bytes != 0 ? strip_bytes : static_cast<std::uint32_t>(strip.size())},
  };
  Bytes out = {'I', 'I', 42, 0, 8, 0, 0, 0};
  put16le(out, kEntries);
  for (const Entry& e : entries) {
    put16le(out, e.tag);
    put16le(out, e.type);
    put32le(out, e.count);
    put32le(out, e.value);
  }
  // A zero link ends the list of directories.
  put32le(out, 0);
  out.insert(out.end(), strip.begin(), strip.end());
  return out;
}

namespace {

// Opens a TIFF for writing with the form's tags.
TIFF* open_tiff(const std::filesystem::path& path, const TiffForm& form) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) throw std::runtime_error("cannot write a TIFF");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, form.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, form.height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, form.bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, form.samples);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, form.photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // Comes before the JPEG settings below, since libtiff knows those tags only once the codec that
  // owns them is chosen.
  TIFFSetField(t, TIFFTAG_COMPRESSION, form.compression);
  if (form.photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
  if (form.photometric == PHOTOMETRIC_RGB && form.samples == 4) {
    const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  if (!form.colour_map.empty()) {
    // The map holds the red, green and blue tables one after another, each with 2^bits entries. At
    // 8 bits that is 256 each, so colour_map needs 768 values. BITSPERSAMPLE must already be set,
    // as libtiff sizes its copy by it.
    const std::size_t n = std::size_t{1} << form.bits;
    TIFFSetField(t, TIFFTAG_COLORMAP, form.colour_map.data(), form.colour_map.data() + n, form.colour_map.data() + 2 * n);
  }
  if (form.photometric == PHOTOMETRIC_YCBCR) {
    const std::uint16_t subsampling = form.compression == COMPRESSION_JPEG ? 2 : form.ycbcr_subsampling;
    TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, subsampling, subsampling);
    if (form.compression == COMPRESSION_JPEG) {
      TIFFSetField(t, TIFFTAG_JPEGQUALITY, 90);
      // Lets callers hand over plain RGB rows, which libtiff converts to subsampled YCbCr.
      // tiff_written() relies on this when it counts three samples per pixel.
      TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
  }
  // A zero tile_width selects strips, and a zero rows_per_strip then puts the whole image into one
  // strip.
  if (form.tile_width != 0) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, form.tile_width);
    TIFFSetField(t, TIFFTAG_TILELENGTH, form.tile_height);
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, form.rows_per_strip != 0 ? form.rows_per_strip : form.height);
  }
  return t;
}

// Closing comes first because libtiff writes out pending data and the directory then; read
// earlier, the file would be incomplete.
Bytes close_tiff(TIFF* t, const std::filesystem::path& path) {
  TIFFClose(t);
  Bytes out = read_file(path);
  std::filesystem::remove(path);
  return out;
}

}  // namespace

TiffForm tiff_form(std::uint32_t width, std::uint32_t height, std::uint16_t photometric, std::uint16_t bits,
                   std::uint16_t samples) {
  TiffForm form;
  form.width = width;
  form.height = height;
  form.photometric = photometric;
  form.bits = bits;
  form.samples = samples;
  return form;
}

// Writes rows already laid out as the form describes, with each row padded to whole bytes. The
// path chosen depends on the form: tiles first, then raw subsampled YCbCr blocks, then ordinary
// scanlines.
Bytes tiff_written(const TiffForm& form, const Bytes& stored_rows) {
  const auto path = temp_path(".tif");
  TIFF* t = open_tiff(path, form);
  const bool rgb_rows = form.compression == COMPRESSION_JPEG && form.photometric == PHOTOMETRIC_YCBCR;
  const std::size_t pixel_bits = std::size_t{form.bits} * (rgb_rows ? 3 : form.samples);
  const std::size_t stride = (form.width * pixel_bits + 7) / 8;
  if (form.tile_width != 0) {
    // The tile width in bits must divide by 8, as tile columns are copied by whole bytes.
    const std::size_t tile_stride = form.tile_width * pixel_bits / 8;
    Bytes tile(tile_stride * form.tile_height);
    for (std::uint32_t ty = 0; ty < form.height; ty += form.tile_height) {
      for (std::uint32_t tx = 0; tx < form.width; tx += form.tile_width) {
        std::fill(tile.begin(), tile.end(), 0);
        const std::size_t at = tx * pixel_bits / 8;
        for (std::uint32_t y = 0; y < form.tile_height && ty + y < form.height; ++y) {
          std::memcpy(tile.data() + y * tile_stride, stored_rows.data() + (ty + y) * stride + at,
                      std::min(tile_stride, stride - at));
        }
        if (TIFFWriteTile(t, tile.data(), tx, ty, 0, 0) < 0) throw std::runtime_error("TIFF tile not written");
      }
    }
  } else if (form.photometric == PHOTOMETRIC_YCBCR && !rgb_rows) {
    // Rows of blocks as the file keeps them, in the one strip.
    if (TIFFWriteEncodedStrip(t, 0, const_cast<std::uint8_t*>(stored_rows.data()),
                              static_cast<tmsize_t>(stored_rows.size())) < 0) {
      throw std::runtime_error("TIFF strip not written");
    }
  } else {
    // libtiff takes a writable buffer, so each row goes through a scratch copy and the caller's
    // data stays as it was.
    Bytes row(stride);
    for (std::uint32_t y = 0; y < form.height; ++y) {
      std::memcpy(row.data(), stored_rows.data() + y * stride, stride);
      if (TIFFWriteScanline(t, row.data(), y, 0) < 0) throw std::runtime_error("TIFF row not written");
    }
  }
  return close_tiff(t, path);
}

// Makes very large images cheaply: one block of repeated units is compressed once and the same
// bytes are stored as each tile or strip. The raw writes bypass libtiff's codec, so
// form.compression must name deflate. The unit must hold at least one byte and at most 1 MiB.
Bytes tiff_filled(const TiffForm& form, const Bytes& unit) {
  const auto path = temp_path(".tif");
  TIFF* t = open_tiff(path, form);
  const bool tiled = form.tile_width != 0;
  const std::uint64_t block_bytes = tiled ? TIFFTileSize64(t) : TIFFStripSize64(t);
  const std::uint32_t blocks = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
  // The block deflated through a chunk of repeated units, so that no block is ever held whole.
  Bytes chunk;
  while (chunk.size() < (1u << 20)) chunk.insert(chunk.end(), unit.begin(), unit.end());
  // Cuts the chunk to a whole number of units so that the pattern runs on unbroken from one chunk
  // to the next. A 3-byte unit gives 1048575 bytes.
  chunk.resize((1u << 20) / unit.size() * unit.size());
  Bytes deflated;
  z_stream z{};
  deflateInit(&z, 9);
  std::uint8_t out[1 << 16];
  // A block of 2.5 MiB with a 1-byte unit takes three turns of 1, 1 and 0.5 MiB, and only the last
  // one asks deflate to finish the stream.
  for (std::uint64_t left = block_bytes; left > 0 || z.avail_in > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
    z.next_in = chunk.data();
    z.avail_in = static_cast<uInt>(n);
    left -= n;
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = out;
      z.avail_out = sizeof out;
      deflate(&z, flush);
      deflated.insert(deflated.end(), out, out + (sizeof out - z.avail_out));
    } while (z.avail_out == 0);
    if (flush == Z_FINISH) break;
  }
  deflateEnd(&z);
  for (std::uint32_t i = 0; i < blocks; ++i) {
    const tmsize_t written = tiled ? TIFFWriteRawTile(t, i, deflated.data(), static_cast<tmsize_t>(deflated.size()))
                                   : TIFFWriteRawStrip(t, i, deflated.data(), static_cast<tmsize_t>(deflated.size()));
    if (written < 0) throw std::runtime_error("TIFF block not written");
  }
  return close_tiff(t, path);
}

// The progressive flag gives a frame header other than SOF0, so read_jpeg_facts() reports such a
// file as valid but not baseline.
Bytes jpeg_progressive(std::uint32_t width, std::uint32_t height, const Bytes& rgb) {
  tjhandle handle = tjInitCompress();
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  if (tjCompress2(handle, rgb.data(), static_cast<int>(width), 0, static_cast<int>(height), TJPF_RGB, &buffer, &size,
                  TJSAMP_444, 90, TJFLAG_PROGRESSIVE) != 0) {
    throw std::runtime_error(tjGetErrorStr2(handle));
  }
  Bytes out(buffer, buffer + size);
  tjFree(buffer);
  tjDestroy(handle);
  return out;
}

// Rewrites only the size in the first frame header found and leaves the coded data alone, so the
// declared size can differ from the picture inside. The JPEG is taken by value, so the caller's
// copy does not change.
Bytes with_jpeg_frame_size(Bytes jpeg, std::uint16_t width, std::uint16_t height) {
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xC0 && jpeg[i + 1] <= 0xC2) {
      // After the 2-byte marker come the length (2 bytes) and the precision (1), so height starts
      // at offset 5 and width at 7, both big-endian. A height of 300 is stored as 01 2C.
      jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<std::uint8_t>(height);
      jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<std::uint8_t>(width);
      return jpeg;
    }
  }
  throw std::runtime_error("no frame header");
}

// Wraps one lossless frame in an animated WebP with a separate canvas size. Sizes are stored minus
// one, so they must be at least 1. Nothing here checks that the frame lies inside the canvas.
Bytes webp_animated(std::uint32_t canvas_width, std::uint32_t canvas_height, std::uint32_t x, std::uint32_t y,
                    std::uint32_t frame_width, std::uint32_t frame_height, const Bytes& frame_rgba) {
  // The frame's own chunks are those of a still lossless file after its RIFF header.
  const Bytes still = webp_lossless(frame_width, frame_height, 4, frame_rgba);
  // Skips "RIFF", the 4-byte size and "WEBP", 12 bytes in all.
  const Bytes frame_chunks(still.begin() + 12, still.end());
  auto put24 = [](Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 3; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto chunk = [](Bytes& out, const char* name, const Bytes& payload) {
    out.insert(out.end(), name, name + 4);
    put32le(out, static_cast<std::uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    // RIFF chunks start at even offsets. The padding byte is left out of the size written above.
    if (payload.size() % 2 != 0) out.push_back(0);
  };
  Bytes vp8x = {ANIMATION_FLAG | ALPHA_FLAG, 0, 0, 0};
  put24(vp8x, canvas_width - 1);
  put24(vp8x, canvas_height - 1);
  const Bytes anim = {0, 0, 0, 0, 0, 0};  // background, loop count
  Bytes anmf;
  // Offsets are stored in units of two pixels, so an odd one is rounded down: x = 5 is stored as 2
  // and places the frame at 4.
  put24(anmf, x / 2);
  put24(anmf, y / 2);
  put24(anmf, frame_width - 1);
  put24(anmf, frame_height - 1);
  // The frame's duration in milliseconds, followed by a byte of blend and disposal flags.
  put24(anmf, 100);
  anmf.push_back(0);
  anmf.insert(anmf.end(), frame_chunks.begin(), frame_chunks.end());
  Bytes body = {'W', 'E', 'B', 'P'};
  chunk(body, "VP8X", vp8x);
  chunk(body, "ANIM", anim);
  chunk(body, "ANMF", anmf);
  Bytes out = {'R', 'I', 'F', 'F'};
  // The RIFF size counts "WEBP" and the chunks but not the 8 bytes of "RIFF" and the size itself.
  put32le(out, static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes openexr_tiled(std::uint32_t width, std::uint32_t height, std::uint32_t tile_width, std::uint32_t tile_height) {
  const auto path = temp_path(".exr");
  const std::vector<Imf::Rgba> row(width, Imf::Rgba(0.25f, 0.5f, 1.0f, 1.0f));
  {
    Imf::TiledRgbaOutputFile file(path.c_str(), static_cast<int>(width), static_cast<int>(height),
                                  static_cast<int>(tile_width), static_cast<int>(tile_height), Imf::ONE_LEVEL,
                                  Imf::ROUND_DOWN, Imf::WRITE_RGB);
    // The row stride of 0 keeps memory at one row even for a very tall image.
    file.setFrameBuffer(row.data(), 1, 0);  // every row read from the one row
    file.writeTiles(0, file.numXTiles() - 1, 0, file.numYTiles() - 1);
  }
  Bytes out = read_file(path);
  std::filesystem::remove(path);
  return out;
}

// Each pixel is the same linear colour. Without alpha the fourth value is simply not written.
Bytes openexr(std::uint32_t width, std::uint32_t height, bool alpha) {
  const auto path = temp_path(".exr");
  std::vector<Imf::Rgba> pixels(static_cast<std::size_t>(width) * height, Imf::Rgba(0.25f, 0.5f, 1.0f, 1.0f));
  {
    Imf::RgbaOutputFile file(path.c_str(), static_cast<int>(width), static_cast<int>(height),
                             alpha ? Imf::WRITE_RGBA : Imf::WRITE_RGB);
    file.setFrameBuffer(pixels.data(), 1, width);
    file.writePixels(static_cast<int>(height));
  }
  Bytes out = read_file(path);
  std::filesystem::remove(path);
  return out;
}

Bytes hdr(std::uint32_t width, std::uint32_t height) {
  std::vector<float> pixels(static_cast<std::size_t>(width) * height * 3, 0.5f);
  Bytes out;
  stbi_write_hdr_to_func(append_to, &out, static_cast<int>(width), static_cast<int>(height), 3, pixels.data());
  return out;
}

// Takes top-to-bottom RGB for 24 bits or RGBA for 32. The 32-bit form uses the longer 108-byte
// header, because the channel masks that declare alpha are part of it.
Bytes bmp(std::uint32_t width, std::uint32_t height, int bits, const Bytes& rgb_or_rgba, bool top_down) {
  const int channels = bits == 32 ? 4 : 3;
  // BMP rows are padded to four bytes. Five pixels at 24 bits are 120 bits, (120 + 31) / 32 = 4
  // words, so 16 bytes.
  const std::size_t stride = (width * bits + 31) / 32 * 4;
  const std::uint32_t header = bits == 32 ? 108 : 40;
  Bytes out{'B', 'M'};
  put32le(out, static_cast<std::uint32_t>(14 + header + stride * height));
  put32le(out, 0);
  put32le(out, 14 + header);
  put32le(out, header);
  put32le(out, width);
  // A negative height marks rows stored from the top, so 2 is written as 0xFFFFFFFE. The row order
  // in the loop below has to match.
  put32le(out, top_down ? static_cast<std::uint32_t>(-static_cast<std::int32_t>(height)) : height);
  put16le(out, 1);
  put16le(out, static_cast<std::uint32_t>(bits));
  // Compression 3 says that channel masks follow; 0 is plain BGR.
  put32le(out, bits == 32 ? 3 : 0);
  put32le(out, static_cast<std::uint32_t>(stride * height));
  put32le(out, 2835);
  put32le(out, 2835);
  put32le(out, 0);
  put32le(out, 0);
  if (bits == 32) {
    // Read as a little-endian word, these masks match the byte order B, G, R, A that the pixel
    // loop writes.
    put32le(out, 0x00FF0000);
    put32le(out, 0x0000FF00);
    put32le(out, 0x000000FF);
    put32le(out, 0xFF000000);
    put32le(out, 0x73524742);  // "sRGB"
    // Fills the colour space fields so that the header reaches 108 bytes: 40 + 16 for masks + 4
    // for the type + 48.
    out.resize(out.size() + 48, 0);
  }
  for (std::uint32_t row = 0; row < height; ++row) {
    const std::uint32_t y = top_down ? row : height - 1 - row;
    Bytes line(stride, 0);
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t* px = rgb_or_rgba.data() + (static_cast<std::size_t>(y) * width + x) * channels;
      line[x * channels] = px[2];
      line[x * channels + 1] = px[1];
      line[x * channels + 2] = px[0];
      if (channels == 4) line[x * 4 + 3] = px[3];
    }
    out.insert(out.end(), line.begin(), line.end());
  }
  return out;
}

// The header is copied as it stands, so it must already end with the whitespace that separates it
// from the samples.
Bytes pnm(const std::string& header, const Bytes& payload) {
  Bytes out(header.begin(), header.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// Farbfeld has four 16-bit channels, so 8 bytes per pixel, and each sample here is 0x8080, alpha
// included. A 2 by 2 image takes 16 + 32 = 48 bytes.
Bytes farbfeld(std::uint32_t width, std::uint32_t height) {
  Bytes out{'f', 'a', 'r', 'b', 'f', 'e', 'l', 'd'};
  put32be(out, width);
  put32be(out, height);
  out.resize(out.size() + static_cast<std::size_t>(width) * height * 8, 0x80);
  return out;
}

// Every pixel as a literal QOI_OP_RGB / QOI_OP_RGBA chunk: valid, if not small.
Bytes qoi(std::uint32_t width, std::uint32_t height, int channels, const Bytes& samples) {
  Bytes out{'q', 'o', 'i', 'f'};
  put32be(out, width);
  put32be(out, height);
  out.push_back(static_cast<std::uint8_t>(channels));
  out.push_back(0);
  for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i) {
    out.push_back(channels == 4 ? 0xFF : 0xFE);
    for (int c = 0; c < channels; ++c) out.push_back(samples[i * channels + c]);
  }
  // The fixed end marker of QOI. A 2 by 2 RGB image comes to 14 + 4 * 4 + 8 = 38 bytes.
  out.insert(out.end(), {0, 0, 0, 0, 0, 0, 0, 1});
  return out;
}

Bytes ico_with_png(const Bytes& png_file, std::uint32_t width, std::uint32_t height) {
  Bytes out{0, 0, 1, 0};
  put16le(out, 1);
  // The directory has one byte per side and writes 256 as 0. Larger sizes also become 0, so the
  // true size then stands only in the PNG.
  out.push_back(static_cast<std::uint8_t>(width >= 256 ? 0 : width));
  out.push_back(static_cast<std::uint8_t>(height >= 256 ? 0 : height));
  out.push_back(0);
  out.push_back(0);
  put16le(out, 1);
  put16le(out, 32);
  put32le(out, static_cast<std::uint32_t>(png_file.size()));
  // The image starts after the 6-byte file header and one 16-byte directory entry.
  put32le(out, 22);
  out.insert(out.end(), png_file.begin(), png_file.end());
  return out;
}

// Builds a 24-bit icon whose transparency comes from the one-bit mask after the colours.
// transparent_mask has one byte per pixel, top row first, and nonzero means see-through.
Bytes ico_with_bmp(std::uint32_t width, std::uint32_t height, const Bytes& rgb, const Bytes& transparent_mask) {
  Bytes dib;
  put32le(dib, 40);
  put32le(dib, width);
  // In an icon the bitmap height counts the colour rows and the mask rows together, so it is twice
  // the visible height.
  put32le(dib, height * 2);
  put16le(dib, 1);
  put16le(dib, 24);
  for (int i = 0; i < 6; ++i) put32le(dib, 0);
  const std::size_t stride = (width * 24 + 31) / 32 * 4;
  for (std::uint32_t row = 0; row < height; ++row) {
    const std::uint32_t y = height - 1 - row;
    Bytes line(stride, 0);
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t* px = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
      line[x * 3] = px[2];
      line[x * 3 + 1] = px[1];
      line[x * 3 + 2] = px[0];
    }
    dib.insert(dib.end(), line.begin(), line.end());
  }
  // Mask rows are padded to four bytes as well: 20 pixels give (20 + 31) / 32 * 4 = 4 bytes.
  const std::size_t mask_stride = (width + 31) / 32 * 4;
  for (std::uint32_t row = 0; row < height; ++row) {
    const std::uint32_t y = height - 1 - row;
    Bytes line(mask_stride, 0);
    for (std::uint32_t x = 0; x < width; ++x) {
      // The leftmost pixel is the highest bit. Pixel 10 lands in byte 1 as 0x80 >> 2 = 0x20.
      if (transparent_mask[y * width + x]) line[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
    dib.insert(dib.end(), line.begin(), line.end());
  }
  Bytes out{0, 0, 1, 0};
  put16le(out, 1);
  out.push_back(static_cast<std::uint8_t>(width));
  out.push_back(static_cast<std::uint8_t>(height));
  out.push_back(0);
  out.push_back(0);
  put16le(out, 1);
  put16le(out, 24);
  put32le(out, static_cast<std::uint32_t>(dib.size()));
  put32le(out, 22);
  out.insert(out.end(), dib.begin(), dib.end());
  return out;
}

// Fills the image with one colour, using identical 8-byte blocks after a 128-byte header.
Bytes dds_dxt1_solid(std::uint32_t width, std::uint32_t height, std::uint16_t rgb565) {
  Bytes out{'D', 'D', 'S', ' '};
  put32le(out, 124);
  put32le(out, 0x1007);
  put32le(out, height);
  put32le(out, width);
  put32le(out, 0);
  put32le(out, 0);
  put32le(out, 1);
  out.resize(out.size() + 44, 0);
  put32le(out, 32);
  put32le(out, 0x4);
  out.insert(out.end(), {'D', 'X', 'T', '1'});
  out.resize(128, 0);
  // Sizes round up to whole 4 by 4 blocks, so 5 by 4 pixels need 2 blocks and the file has 128 +
  // 16 = 144 bytes.
  const std::size_t blocks = ((width + 3) / 4) * ((height + 3) / 4);
  for (std::size_t i = 0; i < blocks; ++i) {
    put16le(out, rgb565);
    // The second colour is unused, because index 0 means the first colour in both DXT1 modes, even
    // when rgb565 is 0 and the two colours are equal.
    put16le(out, 0);
    put32le(out, 0);  // every texel takes colour 0
  }
  return out;
}

std::string base64(const Bytes& bytes) { return base64_encode(bytes); }

std::string data_url(const std::string& media_type, const Bytes& bytes) {
  return "data:" + media_type + ";base64," + base64(bytes);
}

// Walks the marker segments up to the start of scan and notes the tables and frame details without
// decoding. A broken segment ends the walk early, before baseline and valid are set, though tables
// found until then stay in the result.
JpegFacts read_jpeg_facts(const Bytes& jpeg) {
  JpegFacts facts;
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return facts;
  std::size_t pos = 2;
  bool saw_sof0 = false, saw_other_sof = false;
  while (pos + 4 <= jpeg.size()) {
    if (jpeg[pos] != 0xFF) return facts;
    const std::uint8_t marker = jpeg[pos + 1];
    const std::size_t length = static_cast<std::size_t>(jpeg[pos + 2] << 8 | jpeg[pos + 3]);
    // The segment length counts its own two bytes but not the marker, so the next marker is at pos
    // + 2 + length.
    if (pos + 2 + length > jpeg.size()) return facts;
    const std::uint8_t* seg = jpeg.data() + pos + 4;
    const std::size_t seg_len = length - 2;
    if (marker == 0xE0 && seg_len >= 5 && std::memcmp(seg, "JFIF\0", 5) == 0) facts.jfif = true;
    if (marker == 0xDB) {
      std::size_t i = 0;
      while (i < seg_len) {
        // One segment can hold several tables. The high half of the first byte tells 16-bit from
        // 8-bit entries, so a table takes 129 or 65 bytes. Values stay in the file's zigzag order.
        const bool wide = (seg[i] >> 4) != 0;
        std::vector<int> table(64);
        for (int k = 0; k < 64; ++k) table[k] = wide ? (seg[i + 1 + 2 * k] << 8 | seg[i + 2 + 2 * k]) : seg[i + 1 + k];
        facts.quant_tables.push_back(table);
        i += 1 + (wide ? 128 : 64);
      }
    }
    if (marker == 0xC4) {
      std::size_t i = 0;
      while (i < seg_len) {
        int total = 0;
        for (int k = 0; k < 16; ++k) total += seg[i + 1 + k];
        // Keeps the raw table: the class and id byte, 16 counts, then as many symbols as the
        // counts add up to. With 12 symbols that is 29 bytes. Raw bytes make two files' tables
        // easy to compare.
        facts.huffman_tables.emplace_back(seg + i, seg + i + 17 + total);
        i += 17 + static_cast<std::size_t>(total);
      }
    }
    // Size, component count and sampling are read from a baseline header only; for other frame
    // types those fields keep their defaults.
    if (marker == 0xC0) {
      saw_sof0 = true;
      facts.height = seg[1] << 8 | seg[2];
      facts.width = seg[3] << 8 | seg[4];
      facts.components = seg[5];
      facts.all_sampled_1x1 = true;
      for (int c = 0; c < facts.components; ++c) {
        // Each component has an id, a sampling byte and a table number. 0x11 means 1 by 1, so any
        // other value shows subsampling.
        if (seg[6 + 3 * c + 1] != 0x11) facts.all_sampled_1x1 = false;
      }
    } else if (marker >= 0xC1 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      saw_other_sof = true;
    }
    // Entropy-coded data follows the scan header and has no segment lengths, so the walk cannot go
    // on.
    if (marker == 0xDA) break;
    pos += 2 + length;
  }
  facts.baseline = saw_sof0 && !saw_other_sof;
  facts.valid = saw_sof0 || saw_other_sof;
  return facts;
}

// Encodes one frame of a single YCbCr colour and returns the bare AV1 data, ready for
// AvifForm::av1. Nonzero max_width and max_height declare a larger sequence size than the frame's
// own.
Bytes av1_still(std::uint32_t width, std::uint32_t height, std::uint8_t y, std::uint8_t cb, std::uint8_t cr,
                std::uint32_t max_width, std::uint32_t max_height) {
  aom_codec_enc_cfg_t config;
  if (aom_codec_enc_config_default(aom_codec_av1_cx(), &config, AOM_USAGE_GOOD_QUALITY) != AOM_CODEC_OK) {
    throw std::runtime_error("no AV1 encoder");
  }
  config.g_w = width;
  config.g_h = height;
  config.g_limit = 1;
  config.g_threads = 1;
  config.g_forced_max_frame_width = max_width;
  config.g_forced_max_frame_height = max_height;
  // A frame smaller than the stream's largest needs the full sequence header to say its size.
  config.full_still_picture_hdr = max_width != 0 || max_height != 0;
  aom_codec_ctx_t codec;
  if (aom_codec_enc_init(&codec, aom_codec_av1_cx(), &config, 0) != AOM_CODEC_OK) throw std::runtime_error("AV1 encoder");
  aom_codec_control(&codec, AOME_SET_CPUUSED, 9);
  aom_image_t* image = aom_img_alloc(nullptr, AOM_IMG_FMT_I420, width, height, 16);
  const std::uint8_t values[3] = {y, cb, cr};
  for (int plane = 0; plane < 3; ++plane) {
    // Chroma planes have half the rows, rounded up: a height of 5 gives 3.
    const std::uint32_t rows = plane == 0 ? height : (height + 1) / 2;
    for (std::uint32_t row = 0; row < rows; ++row) {
      // Fills the full stride, padding included, so plane widths need not be worked out.
      std::memset(image->planes[plane] + row * image->stride[plane], values[plane], image->stride[plane]);
    }
  }
  Bytes out;
  auto drain = [&] {
    // Each drain starts a new iteration and runs until the encoder has no packets left; packets
    // other than frame data are skipped.
    aom_codec_iter_t iter = nullptr;
    while (const aom_codec_cx_pkt_t* packet = aom_codec_get_cx_data(&codec, &iter)) {
      if (packet->kind != AOM_CODEC_CX_FRAME_PKT) continue;
      const auto* data = static_cast<const std::uint8_t*>(packet->data.frame.buf);
      out.insert(out.end(), data, data + packet->data.frame.sz);
    }
  };
  const bool encoded = aom_codec_encode(&codec, image, 0, 1, 0) == AOM_CODEC_OK;
  drain();
  // A null image flushes the encoder, which may hold the frame back until it knows that no more
  // input follows. Hence the second drain.
  aom_codec_encode(&codec, nullptr, 0, 0, 0);
  drain();
  aom_img_free(image);
  aom_codec_destroy(&codec);
  // Checked only after the image and codec are released, so this failure leaks neither. The size
  // test also guards the two bytes looked at next.
  if (!encoded || out.size() < 2) throw std::runtime_error("AV1 encoding failed");
  // An AVIF item holds no temporal delimiter: drop the leading one (type 2, size 0).
  if ((out[0] >> 3 & 0xF) == 2) out.erase(out.begin(), out.begin() + 2);
  return out;
}

namespace {

// The size counts the 8-byte box header and, for a full box, 4 bytes of version and flags, which
// are written as zero. A full box with a 2-byte body is 14 bytes long.
Bytes iso_box(std::string_view type, const Bytes& body, bool full = false) {
  Bytes out;
  put32be(out, static_cast<std::uint32_t>(8 + (full ? 4 : 0) + body.size()));
  out.insert(out.end(), type.begin(), type.end());
  if (full) out.insert(out.end(), {0, 0, 0, 0});
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

void put16be(Bytes& out, std::uint32_t v) {
  out.push_back((v >> 8) & 0xFF);
  out.push_back(v & 0xFF);
}

}  // namespace

// Assembles ftyp, meta and mdat around one AV1 item with id 1. The declared size comes from the
// form and is not compared with the AV1 data, so the two may differ.
Bytes avif(const AvifForm& form) {
  Bytes brands;
  for (std::size_t i = 0; i < form.brands.size(); ++i) {
    brands.insert(brands.end(), form.brands[i].begin(), form.brands[i].end());
    // The first brand is the major brand and the ones after the version are compatible brands. The
    // major brand counts as compatible only if the form lists it again.
    if (i == 0) put32be(brands, 0);  // the minor version
  }
  const Bytes ftyp = iso_box("ftyp", brands);
  Bytes handler;
  put32be(handler, 0);
  handler.insert(handler.end(), {'p', 'i', 'c', 't', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  Bytes primary;
  put16be(primary, 1);
  Bytes info_entry;
  put16be(info_entry, 1);
  put16be(info_entry, 0);
  info_entry.insert(info_entry.end(), {'a', 'v', '0', '1', 0});
  Bytes info;
  put16be(info, 1);
  Bytes infe = iso_box("infe", info_entry, true);
  // Byte 8 follows the box size and type. The four-character item type in the entry exists only
  // from version 2 on.
  infe[8] = 2;  // version 2
  info.insert(info.end(), infe.begin(), infe.end());
  Bytes extent;
  put32be(extent, form.declared_width);
  put32be(extent, form.declared_height);
  const Bytes config = {0x81, 0x1F, 0x0C, 0x00};  // AV1, main profile, 8-bit 4:2:0
  const Bytes depths = {3, 8, 8, 8};
  // The order here matters: the association below refers to these properties by position, counting
  // from 1.
  Bytes properties = iso_box("ispe", extent, true);
  for (const Bytes& box : {iso_box("av1C", config), iso_box("pixi", depths, true)}) {
    properties.insert(properties.end(), box.begin(), box.end());
  }
  Bytes association;
  put32be(association, 1);
  put16be(association, 1);
  // Three properties for item 1: ispe, av1C and pixi. The top bit in 0x82 marks av1C as essential,
  // so a reader that does not know it must skip the item.
  association.insert(association.end(), {3, 0x01, 0x82, 0x03});
  Bytes item_properties = iso_box("ipco", properties);
  const Bytes ipma = iso_box("ipma", association, true);
  item_properties.insert(item_properties.end(), ipma.begin(), ipma.end());
  // The item's place is known once the boxes before the data are: their sizes do not depend on it.
  auto meta_with = [&](std::uint32_t offset) {
    // 0x44 means 4-byte offsets and lengths, and the zero byte means no base offset. The fixed
    // width is what keeps the size of meta the same for any offset.
    Bytes location = {0x44, 0x00};
    put16be(location, 1);
    put16be(location, 1);
    put16be(location, 0);
    put16be(location, 1);
    put32be(location, offset);
    put32be(location, static_cast<std::uint32_t>(form.av1.size()));
    Bytes body;
    for (const Bytes& box : {iso_box("hdlr", handler, true), iso_box("pitm", primary, true), iso_box("iloc", location, true),
                             iso_box("iinf", info, true), iso_box("iprp", item_properties)}) {
      body.insert(body.end(), box.begin(), box.end());
    }
    return iso_box("meta", body, true);
  };
  // A first pass with offset 0 measures meta; the added 8 steps over the mdat box header to the
  // data itself.
  const std::size_t data_at = ftyp.size() + meta_with(0).size() + 8;
  Bytes out = ftyp;
  const Bytes meta = meta_with(static_cast<std::uint32_t>(data_at));
  const Bytes data = iso_box("mdat", form.av1);
  out.insert(out.end(), meta.begin(), meta.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

Bytes avif_red(std::uint32_t width, std::uint32_t height) {
  AvifForm form;
  form.declared_width = width;
  form.declared_height = height;
  // In limited-range BT.601 these Y, Cb and Cr values are pure red.
  form.av1 = av1_still(width, height, 81, 90, 240);
  return avif(form);
}

// Returns an empty result both when the answer does not start with exactly this prefix and when
// the base64 is rejected, so callers cannot tell the two apart.
Bytes jpeg_from_answer(const std::string& answer) {
  const std::string prefix = "data:image/jpeg;base64,";
  if (answer.rfind(prefix, 0) != 0) return {};
  auto bytes = base64_decode_strict(std::string_view(answer).substr(prefix.size()));
  return bytes ? *bytes : Bytes{};
}

}  // namespace tkm::image::fixtures
