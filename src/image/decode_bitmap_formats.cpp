// Windows bitmaps (BMP and the bitmaps inside ICO) and DDS textures with DXT1, DXT3 or DXT5.
#include <bit>
#include <string_view>

#include "image/decoders.hpp"

namespace tkm::image::detail {
namespace {

// Values of the header's compression field that `decode_dib` accepts; it refuses others, and
// accepts the RLE and bit-field ones only at matching bit counts.
constexpr std::uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3, kBiAlphaBitfields = 6;

// One channel of a 16- or 32-bit pixel, taken apart once from its mask so that each pixel costs a
// mask, a shift and a rescale. A zero mask stands for a channel the pixel does not have.
struct ChannelMask {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t max = 0;

  // Mask 0x7C00 gives shift 10 and max 31. The early return matters because `countr_zero(0)` is
  // 32, and shifting a 32-bit value that far is undefined.
  static ChannelMask from(std::uint32_t mask) {
    ChannelMask m;
    if (mask == 0) return m;
    m.mask = mask;
    m.shift = std::countr_zero(mask);
    const std::uint32_t bits = mask >> m.shift;
    // A solid run of ones plus one shares no bit with itself: 31 & 32 is 0, but 5 & 6 is 4, so a
    // mask with a gap is refused. For a full 32-bit mask the sum wraps to 0 and passes.
    if ((bits & (bits + 1)) != 0) fail("colour masks must be contiguous bits");
    m.max = bits;
    return m;
  }
  std::uint8_t apply(std::uint32_t pixel, std::uint8_t absent) const {
    if (mask == 0) return absent;
    // 64 bits wide because a channel may fill the whole pixel, and multiplying it by 255 would
    // overflow 32 bits. Adding half of `max` rounds to nearest: a 5-bit 16 becomes (4080 + 15) /
    // 31 = 132. The early return above also keeps `max` from being zero here.
    const std::uint64_t v = (pixel & mask) >> shift;
    return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
  }
};

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// With three bytes per pixel the alpha is dropped.
void put(std::uint8_t* row, std::size_t bpp, std::size_t x, Rgba c) {
  std::uint8_t* px = row + x * bpp;
  px[0] = c.r;
  px[1] = c.g;
  px[2] = c.b;
  if (bpp == 4) px[3] = c.a;
}

// Runs the RLE codes of one stored row from `x` until they leave it; answers the stored row
// they go on to (`height` or beyond at the end of the bitmap). `put(x, index)` takes each pixel.
template <class Put>
std::size_t rle_row(ByteReader& in, std::size_t& x, std::size_t stored_row, bool four, std::size_t height, Put put) {
  for (;;) {
    const std::uint8_t count = in.u8();
    const std::uint8_t value = in.u8();
    if (count > 0) {
      // With 4-bit codes the value byte holds two indices used in turn, high half first: count 3
      // with value 0x5A gives 5, 10, 5. `x` is not held to the row's width here, so `put` must
      // cope with columns beyond it.
      for (std::uint32_t i = 0; i < count; ++i, ++x) put(x, four ? ((i % 2 == 0) ? value >> 4 : value & 15) : value);
    } else if (value == 0) {
      x = 0;
      return stored_row + 1;
    } else if (value == 1) {
      return height;
    } else if (value == 2) {
      // A jump moves right and then on by `down` stored rows, keeping its column, which is why `x`
      // is the caller's variable and is zeroed only at an end of line. With `down` at 0 the codes
      // carry on in the same row.
      x += in.u8();
      const std::uint8_t down = in.u8();
      if (down > 0) return stored_row + down;
    } else {
      // Literal pixels, padded to an even number of bytes: five 4-bit pixels fill 3 bytes and take
      // 4. Without the padding byte the next code pair would be read one byte off.
      const std::size_t stored_bytes = four ? (value + 1u) / 2 : value;
      const auto run = in.take(stored_bytes + (stored_bytes % 2));
      for (std::uint32_t i = 0; i < value; ++i, ++x) {
        put(x, four ? ((i % 2 == 0) ? run[i / 2] >> 4 : run[i / 2] & 15) : run[i]);
      }
    }
  }
}

}  // namespace

// Decodes a bitmap whose info header starts at `header_offset`. `decode_bmp` passes the pixel
// offset from the file header; `decode_ico` passes 0, meaning the pixels follow the header and
// palette, and sets `icon_mask` for the doubled height and the transparency mask.
DecodedImage decode_dib(Bytes data, std::size_t header_offset, std::size_t pixel_offset, bool icon_mask,
                        const DecodeLimits& limits, RowSink* sink) {
  ByteReader in(data, header_offset);
  const std::uint32_t header_size = in.u32le();
  // 64 bits, so that negating the lowest 32-bit height further down cannot overflow.
  std::int64_t width = 0, height = 0;
  std::uint16_t bit_count = 0;
  std::uint32_t compression = kBiRgb, colours_used = 0;
  std::uint32_t masks[4] = {0, 0, 0, 0};
  bool have_masks = false;
  std::size_t palette_entry = 4;
  // The oldest header has 16-bit sizes, no compression field and palette entries of 3 bytes
  // instead of 4.
  if (header_size == 12) {
    width = in.u16le();
    height = static_cast<std::int16_t>(in.u16le());
    in.skip(2);
    bit_count = in.u16le();
    palette_entry = 3;
  } else if (header_size >= 40 && header_size <= 124) {
    width = in.i32le();
    height = in.i32le();
    in.skip(2);
    bit_count = in.u16le();
    compression = in.u32le();
    in.skip(12);
    colours_used = in.u32le();
    in.skip(4);
    if (header_size >= 52 || compression == kBiBitfields || compression == kBiAlphaBitfields) {
      // The masks follow the 40-byte header, inside the larger headers or after the small one.
      for (int i = 0; i < 3; ++i) masks[i] = in.u32le();
      if (header_size >= 56 || compression == kBiAlphaBitfields) masks[3] = in.u32le();
      have_masks = true;
    }
    // Goes to the palette by absolute position, whatever part of the header was read. Separate
    // masks after a 40-byte header move it on by 12 or 16 bytes, to 52 or 56 from the header's
    // start.
    in.seek(header_offset + header_size +
            (header_size == 40 && compression == kBiBitfields ? 12 : 0) +
            (header_size == 40 && compression == kBiAlphaBitfields ? 16 : 0));
  } else {
    fail("unsupported bitmap header size " + std::to_string(header_size));
  }

  const bool top_down = height < 0;
  if (top_down) height = -height;
  // An icon's stated height counts the colour rows and the mask rows together: a 32x32 icon says
  // 64.
  if (icon_mask) height /= 2;
  if (width <= 0 || height <= 0) fail("the bitmap has no pixels");
  if (bit_count != 1 && bit_count != 4 && bit_count != 8 && bit_count != 16 && bit_count != 24 && bit_count != 32) {
    fail("unsupported bit count " + std::to_string(bit_count));
  }
  const bool rle = compression == kBiRle8 || compression == kBiRle4;
  if ((compression == kBiRle8 && bit_count != 8) || (compression == kBiRle4 && bit_count != 4) ||
      ((compression == kBiBitfields || compression == kBiAlphaBitfields) && bit_count != 16 && bit_count != 32) ||
      (compression != kBiRgb && !rle && compression != kBiBitfields && compression != kBiAlphaBitfields)) {
    fail("unsupported compression " + std::to_string(compression));
  }

  // Palette.
  std::vector<Rgba> palette;
  if (bit_count <= 8) {
    // Zero means the full palette for the depth, such as 16 entries at 4 bits. The cap keeps a
    // corrupt count from sizing the vector.
    std::uint32_t entries = colours_used == 0 ? (1u << bit_count) : colours_used;
    if (entries > 256) fail("palette too large");
    palette.resize(entries);
    for (auto& c : palette) {
      const auto e = in.take(palette_entry);
      // Entries are stored blue, green, red; a fourth byte, where there is one, is ignored.
      c = Rgba{e[2], e[1], e[0], 255};
    }
  }

  // Channel masks for 16 and 32 bits; without masks the defaults are 5-5-5 and 8-8-8.
  const bool bitfields = compression == kBiBitfields || compression == kBiAlphaBitfields;
  // Larger headers carry mask fields even when the compression does not call for them; such masks
  // are replaced by the defaults at 16 and 32 bits.
  if (!bitfields || !have_masks) {
    if (bit_count == 16) {
      masks[0] = 0x7C00; masks[1] = 0x03E0; masks[2] = 0x001F;
    } else if (bit_count == 32) {
      masks[0] = 0x00FF0000; masks[1] = 0x0000FF00; masks[2] = 0x000000FF;
    }
    // Without bit fields the spare bits of a pixel are not alpha. The icon case that follows must
    // come after this line, or its mask would be cleared again.
    if (!bitfields) masks[3] = 0;
  }
  // In an icon the fourth byte of a 32-bit pixel is its alpha.
  if (icon_mask && bit_count == 32 && !bitfields) masks[3] = 0xFF000000;
  const ChannelMask red = ChannelMask::from(masks[0]), green = ChannelMask::from(masks[1]),
                    blue = ChannelMask::from(masks[2]), alpha = ChannelMask::from(masks[3]);

  // Every icon gets an alpha channel, whatever its depth, because the mask loop at the end writes
  // to the fourth byte of each pixel.
  const bool has_alpha = icon_mask || ((bit_count == 16 || bit_count == 32) && masks[3] != 0);
  const PixelLayout layout = has_alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
  check_size(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), layout, limits);
  const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
  const std::size_t bpp = bytes_per_pixel(layout);
  if (pixel_offset == 0) pixel_offset = in.pos();
  in.seek(pixel_offset);

  // A palette may be shorter than the depth allows, so an index beyond it gives opaque black
  // instead of reading past the vector.
  auto colour_at = [&](std::uint32_t index) { return index < palette.size() ? palette[index] : Rgba{}; };
  // Rows are stored bottom-up unless the height is negative; they go out top to bottom.
  auto stored_row_of = [&](std::size_t y) { return top_down ? y : h - 1 - y; };
  // Pixels an RLE bitmap leaves out are black; an icon's are opaque until its mask says otherwise.
  auto start_row = [&](std::uint8_t* row) {
    if (bpp == 4)
      for (std::size_t x = 0; x < w; ++x) row[x * 4 + 3] = 255;
  };

  if (rle) {
    // A first walk notes where each stored row's codes begin, so that the rows can then be
    // decoded in the order they go out.
    struct RowStart {
      // `x` is kept with the position because a jump can enter a row in mid-line. Rows that a jump
      // passes over keep `coded` false and are given no codes.
      std::size_t pos = 0, x = 0;
      bool coded = false;
    };
    std::vector<RowStart> starts(h);
    const bool four = compression == kBiRle4;
    std::size_t x = 0;
    for (std::size_t stored_row = 0; stored_row < h;) {
      starts[stored_row] = RowStart{in.pos(), x, true};
      // Each call returns a later row than it was given, so the walk ends and notes a row at most
      // once. The pixels are thrown away; only the reader's position and `x` matter.
      stored_row = rle_row(in, x, stored_row, four, h, [](std::size_t, std::uint8_t) {});
    }
    RowWriter out(sink, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), layout);
    for (std::size_t y = 0; y < h; ++y) {
      std::uint8_t* row = out.row();
      start_row(row);
      const RowStart& start = starts[stored_row_of(y)];
      if (start.coded) {
        ByteReader codes(data, start.pos);
        std::size_t column = start.x;
        rle_row(codes, column, stored_row_of(y), four, h, [&](std::size_t px, std::uint8_t index) {
          // Runs may go past the right edge; those pixels are dropped here, since `rle_row` does
          // not check.
          if (px < w) put(row, bpp, px, colour_at(index));
        });
      }
      out.commit();
    }
    return out.finish();
  }

  // Stored rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits are 15 bytes and take 16,
  // by (120 + 31) / 32 * 4.
  const std::size_t stride = (w * bit_count + 31) / 32 * 4;
  // The loop below reads through raw pointers, without the reader's checks, so the colour rows are
  // measured against the remaining data first. The subtraction in `masked` also needs them to fit,
  // or it would wrap.
  check_data_present(std::uint64_t{stride} * h, in.remaining());
  // The AND mask after the colours: a set bit makes the pixel transparent. An icon without one
  // stays opaque.
  const std::size_t mask_stride = (w + 31) / 32 * 4;
  // 32-bit icons carry their own alpha, so their mask is left unread. A mask that is not there in
  // full is ignored as a whole.
  const bool masked = icon_mask && bit_count != 32 && in.remaining() - stride * h >= mask_stride * h;
  const std::size_t mask_offset = pixel_offset + stride * h;
  RowWriter out(sink, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), layout);
  for (std::size_t y = 0; y < h; ++y) {
    const std::size_t stored_row = stored_row_of(y);
    const std::uint8_t* stored = data.data() + pixel_offset + stored_row * stride;
    std::uint8_t* row = out.row();
    for (std::size_t x = 0; x < w; ++x) {
      Rgba c;
      switch (bit_count) {
        // The leftmost pixel is in the highest bit: x = 0 shifts by 7, x = 7 by 0.
        case 1: c = colour_at((stored[x / 8] >> (7 - x % 8)) & 1); break;
        case 4: c = colour_at((stored[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 15); break;
        case 8: c = colour_at(stored[x]); break;
        case 24: c = Rgba{stored[x * 3 + 2], stored[x * 3 + 1], stored[x * 3], 255}; break;
        default: {
          // Pixels are little-endian. The top byte is widened to unsigned before its shift, since
          // shifting it by 24 as an int could reach the sign bit.
          const std::uint32_t px =
              bit_count == 16 ? static_cast<std::uint32_t>(stored[x * 2] | stored[x * 2 + 1] << 8)
                              : static_cast<std::uint32_t>(stored[x * 4] | stored[x * 4 + 1] << 8 | stored[x * 4 + 2] << 16) |
                                    static_cast<std::uint32_t>(stored[x * 4 + 3]) << 24;
          // A missing colour channel counts as 0 but a missing alpha as 255, so pixels without
          // alpha are opaque.
          c = Rgba{red.apply(px, 0), green.apply(px, 0), blue.apply(px, 0), alpha.apply(px, 255)};
        }
      }
      put(row, bpp, x, c);
    }
    if (masked) {
      const std::uint8_t* mask = data.data() + mask_offset + stored_row * mask_stride;
      for (std::size_t x = 0; x < w; ++x) {
        if ((mask[x / 8] >> (7 - x % 8)) & 1) row[x * 4 + 3] = 0;
      }
    }
    out.commit();
  }
  return out.finish();
}

DecodedImage decode_bmp(Bytes bytes, const DecodeLimits& limits, RowSink* sink) {
  ByteReader in(bytes, 10);
  const std::uint32_t pixel_offset = in.u32le();
  // The file header takes 14 bytes, so no pixels can start earlier. This also keeps out 0, which
  // `decode_dib` would take as "right after the palette".
  if (pixel_offset < 14) fail("bad pixel data offset");
  return decode_dib(bytes, 14, pixel_offset, false, limits, sink);
}

// Icons and cursors share the layout; in a cursor's entries the planes and bit count are the
// hot spot instead.
DecodedImage decode_ico(Bytes bytes, const DecodeLimits& limits, RowSink* sink) {
  ByteReader in(bytes, 2);
  const bool cursor = in.u16le() == 2;
  const std::uint16_t count = in.u16le();
  if (count == 0) fail("the icon holds no image");
  std::size_t best_offset = 0, best_size = 0;
  std::uint64_t best_area = 0;
  std::uint16_t best_bits = 0;
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint32_t width = in.u8();
    const std::uint32_t height = in.u8();
    in.skip(4);
    // Cursors count as 0 bits, so a hot spot cannot pass for a depth; among cursor images of equal
    // area the first one wins.
    const std::uint16_t bits = cursor ? 0 : in.u16le();
    if (cursor) in.skip(2);
    const std::uint32_t size = in.u32le();
    const std::uint32_t offset = in.u32le();
    // A stored side of 0 means 256, so such an entry has area 65536 and beats a 48x48 one with
    // 2304.
    const std::uint64_t area = static_cast<std::uint64_t>(width == 0 ? 256 : width) * (height == 0 ? 256 : height);
    if (i == 0 || area > best_area || (area == best_area && bits > best_bits)) {
      best_area = area;
      best_bits = bits;
      best_offset = offset;
      best_size = size;
    }
  }
  // Subtracting, once the offset is known to be inside the file, avoids a sum of offset and size
  // that could wrap.
  if (best_offset > bytes.size() || best_size > bytes.size() - best_offset) fail("an icon entry lies beyond the file");
  const Bytes entry = bytes.subspan(best_offset, best_size);
  constexpr std::string_view kPng = "\x89PNG\r\n\x1a\n";
  // An entry holds either a whole PNG file or a bitmap without its file header; the PNG signature
  // tells them apart.
  if (entry.size() >= kPng.size() && std::memcmp(entry.data(), kPng.data(), kPng.size()) == 0) {
    return decode_png(entry, limits, sink);
  }
  return decode_dib(entry, 0, 0, true, limits, sink);
}

namespace {

// Widens each channel by repeating its top bits in the low ones, so that both ends of the range
// are reached: 31 becomes 248 | 7 = 255, and 16 becomes 128 | 4 = 132.
Rgba rgb565(std::uint16_t v) {
  const std::uint8_t r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
  return Rgba{static_cast<std::uint8_t>(r << 3 | r >> 2), static_cast<std::uint8_t>(g << 2 | g >> 4),
              static_cast<std::uint8_t>(b << 3 | b >> 2), 255};
}

// Colours of one 4x4 block; DXT1 alone has the three-colour mode with transparent black.
void colour_block(Bytes block, bool dxt1, Rgba out[16]) {
  const std::uint16_t c0 = static_cast<std::uint16_t>(block[0] | block[1] << 8);
  const std::uint16_t c1 = static_cast<std::uint16_t>(block[2] | block[3] << 8);
  Rgba colours[4] = {rgb565(c0), rgb565(c1), {}, {}};
  auto mix = [](std::uint8_t a, std::uint8_t b, int wa, int wb, int d) {
    return static_cast<std::uint8_t>((a * wa + b * wb) / d);
  };
  const Rgba& a = colours[0];
  const Rgba& b = colours[1];
  // The order of the two raw 16-bit colours picks the mode. With 255 and 0 in a channel, four
  // colours add 170 and 85, while the other mode adds 127 and a transparent entry. DXT3 and DXT5
  // take the first branch in either order.
  if (!dxt1 || c0 > c1) {
    colours[2] = Rgba{mix(a.r, b.r, 2, 1, 3), mix(a.g, b.g, 2, 1, 3), mix(a.b, b.b, 2, 1, 3), 255};
    colours[3] = Rgba{mix(a.r, b.r, 1, 2, 3), mix(a.g, b.g, 1, 2, 3), mix(a.b, b.b, 1, 2, 3), 255};
  } else {
    colours[2] = Rgba{mix(a.r, b.r, 1, 1, 2), mix(a.g, b.g, 1, 1, 2), mix(a.b, b.b, 1, 1, 2), 255};
    colours[3] = Rgba{0, 0, 0, 0};
  }
  // Two bits per pixel, row by row from the lowest bits: a first index byte of 0xE4 gives the top
  // row colours 0, 1, 2, 3.
  const std::uint32_t indices = block[4] | block[5] << 8 | block[6] << 16 | static_cast<std::uint32_t>(block[7]) << 24;
  for (int i = 0; i < 16; ++i) out[i] = colours[(indices >> (2 * i)) & 3];
}

}  // namespace

DecodedImage decode_dds(Bytes bytes, const DecodeLimits& limits, RowSink* sink) {
  ByteReader in(bytes, 4);
  if (in.u32le() != 124) fail("bad header size");
  in.skip(4);
  const std::uint32_t height = in.u32le();
  const std::uint32_t width = in.u32le();
  in.seek(76);
  if (in.u32le() != 32) fail("bad pixel format size");
  const std::uint32_t format_flags = in.u32le();
  const auto fourcc = in.take(4);
  constexpr std::uint32_t kFourCcFlag = 0x4;
  const std::string_view code(reinterpret_cast<const char*>(fourcc.data()), 4);
  if (!(format_flags & kFourCcFlag) || (code != "DXT1" && code != "DXT3" && code != "DXT5")) {
    fail("only DXT1, DXT3 and DXT5 textures are supported");
  }
  check_size(width, height, PixelLayout::Rgba8, limits);
  // The pixel data follows the 4 magic bytes and the 124-byte header. Only the blocks of one
  // full-size picture are read from there.
  in.seek(128);
  const bool dxt1 = code == "DXT1";
  const std::size_t block_bytes = dxt1 ? 8 : 16;
  // Sides that are not multiples of 4 still use whole blocks: 10 pixels need 3.
  const std::size_t blocks_x = (width + 3) / 4, blocks_y = (height + 3) / 4;
  // Dividing avoids a product that could overflow. A 10x10 DXT1 picture needs 9 blocks, or 72
  // bytes; with 71 bytes, 71 / 8 / 3 is 2, less than 3, and it is refused.
  if (in.remaining() / block_bytes / blocks_x < blocks_y) fail("unexpected end of data");
  RowWriter out(sink, width, height, PixelLayout::Rgba8);
  // One row of blocks gives four rows of pixels.
  std::vector<std::uint8_t> band(std::size_t{width} * 4 * 4);
  const std::size_t stride = std::size_t{width} * 4;
  Rgba texels[16];
  for (std::size_t by = 0; by < blocks_y; ++by) {
    for (std::size_t bx = 0; bx < blocks_x; ++bx) {
      const auto block = in.take(block_bytes);
      // The colours are the last 8 bytes of a block, which for DXT1 is all of it. This call sets
      // every alpha too, so the DXT3 and DXT5 alphas must be written after it.
      colour_block(block.subspan(block_bytes - 8), dxt1, texels);
      if (code == "DXT3") {
        for (int i = 0; i < 16; ++i) {
          // Four bits of alpha per pixel, low half of each byte first; times 17 stretches 15 to
          // exactly 255.
          const std::uint8_t nibble = (block[i / 2] >> (4 * (i % 2))) & 15;
          texels[i].a = static_cast<std::uint8_t>(nibble * 17);
        }
      } else if (code == "DXT5") {
        const std::uint8_t a0 = block[0], a1 = block[1];
        std::uint8_t alphas[8] = {a0, a1};
        // If the first alpha is larger, six steps lie between the two: 255 and 0 give 218 next.
        // Otherwise there are four steps, and the last two entries are fixed at 0 and 255.
        if (a0 > a1) {
          for (int i = 1; i < 7; ++i) alphas[i + 1] = static_cast<std::uint8_t>(((7 - i) * a0 + i * a1) / 7);
        } else {
          for (int i = 1; i < 5; ++i) alphas[i + 1] = static_cast<std::uint8_t>(((5 - i) * a0 + i * a1) / 5);
          alphas[6] = 0;
          alphas[7] = 255;
        }
        // Sixteen 3-bit indices fill 6 bytes and can straddle byte borders, so they are gathered
        // into one 48-bit number, lowest byte first.
        std::uint64_t bits = 0;
        for (int i = 0; i < 6; ++i) bits |= static_cast<std::uint64_t>(block[2 + i]) << (8 * i);
        for (int i = 0; i < 16; ++i) texels[i].a = alphas[(bits >> (3 * i)) & 7];
      }
      for (int i = 0; i < 16; ++i) {
        const std::size_t x = bx * 4 + i % 4;
        // Pixels of the last block beyond the width are dropped; written, they would land in the
        // next row of the band.
        if (x < width) put(band.data() + (i / 4) * stride, 4, x, texels[i]);
      }
    }
    // The last band may hold fewer than four real rows: at height 10 it gives only rows 8 and 9.
    for (std::size_t y = by * 4; y < by * 4 + 4 && y < height; ++y) {
      std::memcpy(out.row(), band.data() + (y - by * 4) * stride, stride);
      out.commit();
    }
  }
  return out.finish();
}

}  // namespace tkm::image::detail
