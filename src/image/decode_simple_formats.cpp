// Formats with a fixed, small layout: Netpbm (PBM, PGM, PPM, PAM), farbfeld and QOI, read row
// by row.
#include <charconv>
#include <string_view>

#include "image/decoders.hpp"

namespace tkm::image::detail {
namespace {

// These six ASCII bytes are compared directly, so the answer does not depend on the locale.
bool is_space(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Header fields of PBM, PGM and PPM: decimal numbers separated by white space and comments.
std::uint32_t next_header_number(ByteReader& in) {
  for (;;) {
    if (in.remaining() == 0) fail("unexpected end of header");
    const std::uint8_t c = in.take(1)[0];
    if (is_space(c)) continue;
    if (c == '#') {
      while (in.remaining() > 0 && in.u8() != '\n') {
      }
      continue;
    }
    if (c < '0' || c > '9') fail("a header field is not a number");
    std::uint64_t value = c - '0';
    // Running out of bytes also ends the number, without an error; a field or sample still
    // expected fails in a later read.
    while (in.remaining() > 0) {
      const std::uint8_t d = in.take(1)[0];
      if (d >= '0' && d <= '9') {
        value = value * 10 + (d - '0');
        // Testing after each digit keeps value within 32 bits before the next multiplication, so
        // the 64-bit sum cannot wrap and the cast below loses nothing.
        if (value > 0xFFFFFFFFull) fail("a header number is too large");
        continue;
      }
      // One white-space byte ends the number (and, after the last field, the header).
      if (!is_space(d) && d != '#') fail("a header field is not a number");
      // The '#' is put back so that the next call sees it and skips the whole comment: "640#wide"
      // gives 640, and "wide" is never read as a field.
      if (d == '#') in.seek(in.pos() - 1);
      break;
    }
    return static_cast<std::uint32_t>(value);
  }
}

// Differs from next_header_number in how a number ends: whatever byte follows is put back and not
// judged here. With "12x" this call returns 12 and the next one fails on the 'x'.
std::uint32_t next_plain_sample(ByteReader& in) {
  for (;;) {
    if (in.remaining() == 0) fail("unexpected end of data");
    const std::uint8_t c = in.take(1)[0];
    if (is_space(c)) continue;
    if (c == '#') {
      while (in.remaining() > 0 && in.u8() != '\n') {
      }
      continue;
    }
    if (c < '0' || c > '9') fail("a sample is not a number");
    std::uint64_t value = c - '0';
    while (in.remaining() > 0) {
      const std::uint8_t d = in.take(1)[0];
      if (d < '0' || d > '9') {
        in.seek(in.pos() - 1);
        break;
      }
      value = value * 10 + (d - '0');
      // This bound only keeps the number within 16 bits; the file's own maximum is enforced by
      // scale in decode_netpbm.
      if (value > 0xFFFF) fail("a sample is larger than the maximum value");
    }
    return static_cast<std::uint32_t>(value);
  }
}

// The defaults suit PBM, whose header states neither depth nor maximum. PAM leaves both flags
// false, so its samples take the raw path.
struct NetpbmHeader {
  std::uint32_t width = 0, height = 0, depth = 1, maxval = 1;
  bool bitmap = false;  // PBM: 1 is black
  bool plain = false;   // ASCII samples
};

// Reads "KEY value" lines in any order until ENDHDR; a repeated key keeps its last value. Reading
// starts just after the two magic bytes, so the rest of that line comes first and is skipped when
// blank.
NetpbmHeader read_pam_header(ByteReader& in) {
  NetpbmHeader h;
  bool have_width = false, have_height = false, have_depth = false, have_maxval = false;
  std::string line;
  for (;;) {
    line.clear();
    for (;;) {
      if (in.remaining() == 0) fail("unexpected end of header");
      const std::uint8_t c = in.u8();
      if (c == '\n') break;
      // Bounds the memory a header without line breaks can take.
      if (line.size() > 1024) fail("header line too long");
      line += static_cast<char>(c);
    }
    std::string_view rest(line);
    while (!rest.empty() && is_space(static_cast<std::uint8_t>(rest.front()))) rest.remove_prefix(1);
    while (!rest.empty() && is_space(static_cast<std::uint8_t>(rest.back()))) rest.remove_suffix(1);
    if (rest.empty() || rest.front() == '#') continue;
    const std::size_t split = rest.find_first_of(" \t");
    const std::string_view key = rest.substr(0, split);
    std::string_view value = split == std::string_view::npos ? std::string_view{} : rest.substr(split + 1);
    while (!value.empty() && is_space(static_cast<std::uint8_t>(value.front()))) value.remove_prefix(1);
    // Tested before the value is parsed, since ENDHDR has none. Its newline is already consumed,
    // so the reader now stands on the first sample byte.
    if (key == "ENDHDR") break;
    // The tuple type is ignored: the layout follows from the depth alone, so depth 2 is taken as
    // grey with alpha whatever the file calls it.
    if (key == "TUPLTYPE") continue;
    std::uint32_t number = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
    // The number must fill the whole value: an empty value, "12x", "-1" and anything above 32 bits
    // are all refused.
    if (ec != std::errc{} || end != value.data() + value.size()) fail("bad value for " + std::string(key));
    if (key == "WIDTH") { h.width = number; have_width = true; }
    else if (key == "HEIGHT") { h.height = number; have_height = true; }
    else if (key == "DEPTH") { h.depth = number; have_depth = true; }
    else if (key == "MAXVAL") { h.maxval = number; have_maxval = true; }
    else fail("unknown header line " + std::string(key));
  }
  // Separate flags tell a field that is absent from one given as 0.
  if (!have_width || !have_height || !have_depth || !have_maxval) fail("a header field is missing");
  if (h.depth < 1 || h.depth > 4) fail("unsupported depth " + std::to_string(h.depth));
  return h;
}

// Expects a depth from 1 to 4; the default case stands for 4, and read_pam_header refuses anything
// larger.
PixelLayout netpbm_layout(std::uint32_t depth, bool wide) {
  switch (depth) {
    case 1: return wide ? PixelLayout::L16 : PixelLayout::L8;
    case 2: return wide ? PixelLayout::La16 : PixelLayout::La8;
    case 3: return wide ? PixelLayout::Rgb16 : PixelLayout::Rgb8;
    default: return wide ? PixelLayout::Rgba16 : PixelLayout::Rgba8;
  }
}

}  // namespace

// Expects data already known to begin with 'P' and a digit from 1 to 7: the second byte alone
// picks the variant, and the first is not looked at.
DecodedImage decode_netpbm(Bytes bytes, const DecodeLimits& limits, RowSink* sink) {
  ByteReader in(bytes, 2);
  const char kind = static_cast<char>(bytes[1]);
  NetpbmHeader h;
  if (kind == '7') {
    h = read_pam_header(in);
  } else {
    h.bitmap = kind == '1' || kind == '4';
    h.plain = kind == '1' || kind == '2' || kind == '3';
    h.depth = (kind == '3' || kind == '6') ? 3 : 1;
    h.width = next_header_number(in);
    h.height = next_header_number(in);
    if (!h.bitmap) h.maxval = next_header_number(in);
  }
  if (h.maxval < 1 || h.maxval > 65535) fail("maximum sample value out of range: " + std::to_string(h.maxval));
  const bool wide = h.maxval > 255;
  const PixelLayout layout = netpbm_layout(h.depth, wide);
  check_size(h.width, h.height, layout, limits);
  const std::size_t row_samples = static_cast<std::size_t>(h.width) * h.depth;
  // Each bitmap row is padded to a whole byte: 10 pixels take (10 + 7) / 8 = 2 bytes, the last 6
  // bits unused.
  const std::size_t bitmap_row_bytes = (h.width + 7) / 8;
  const std::uint64_t samples = std::uint64_t{row_samples} * h.height;
  // Plain samples take a digit each and, but for a bitmap's, a separator between them.
  const std::uint64_t least = h.bitmap && h.plain ? samples
                              : h.plain          ? 2 * samples - 1
                              : h.bitmap         ? std::uint64_t{bitmap_row_bytes} * h.height
                                                 : samples * (wide ? 2 : 1);
  // Done before any row is requested. A plain grey picture of 3 by 1 needs at least 2 * 3 - 1 = 5
  // bytes, as in "1 2 3".
  check_data_present(least, in.remaining());
  RowWriter out(sink, h.width, h.height, layout);

  // Maps 0..maxval onto the full 8- or 16-bit range, rounding to nearest: 50 of 100 gives (12750 +
  // 50) / 100 = 128. The check on v must come first, as it also keeps the product in 32 bits: at
  // most 65535 * 65535 + 32767 = 4294868992.
  auto scale = [&](std::uint32_t v) -> std::uint32_t {
    if (v > h.maxval) fail("a sample is larger than the maximum value");
    if (wide) return (v * 65535u + h.maxval / 2) / h.maxval;
    return (v * 255u + h.maxval / 2) / h.maxval;
  };
  // The index counts samples, not bytes; wide samples are stored in the machine's own byte order.
  auto store = [&](std::uint8_t* row, std::size_t i, std::uint32_t v) {
    if (wide) reinterpret_cast<std::uint16_t*>(row)[i] = static_cast<std::uint16_t>(v);
    else row[i] = static_cast<std::uint8_t>(v);
  };

  for (std::uint32_t y = 0; y < h.height; ++y) {
    std::uint8_t* row = out.row();
    // Plain bitmap digits may touch, so they are read one byte at a time; next_plain_sample would
    // take "101" as a single number.
    if (h.bitmap && h.plain) {
      for (std::size_t i = 0; i < row_samples; ++i) {
        std::uint8_t c = 0;
        do {
          if (in.remaining() == 0) fail("unexpected end of data");
          c = in.u8();
          if (c == '#') {
            while (in.remaining() > 0 && in.u8() != '\n') {
            }
            // A skipped comment counts as white space, which keeps the loop looking for a digit.
            c = ' ';
          }
        } while (is_space(c));
        if (c != '0' && c != '1') fail("a bitmap sample is neither 0 nor 1");
        store(row, i, c == '1' ? 0 : 255);
      }
    } else if (h.bitmap) {
      const auto bits = in.take(bitmap_row_bytes);
      // The leftmost pixel is the highest bit: x = 9 is bit 6 of byte 1. The values are already 0
      // or 255, so scale is not needed.
      for (std::uint32_t x = 0; x < h.width; ++x) store(row, x, (bits[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255);
    } else if (h.plain) {
      for (std::size_t i = 0; i < row_samples; ++i) store(row, i, scale(next_plain_sample(in)));
    } else {
      const auto data = in.take(row_samples * (wide ? 2 : 1));
      for (std::size_t i = 0; i < row_samples; ++i) {
        // Wide samples are big-endian in the file: bytes 1 and 2 make 258, which is then scaled.
        store(row, i, scale(wide ? (data[2 * i] << 8 | data[2 * i + 1]) : data[i]));
      }
    }
    out.commit();
  }
  return out.finish();
}

DecodedImage decode_farbfeld(Bytes bytes, const DecodeLimits& limits, RowSink* sink) {
  ByteReader in(bytes, 8);
  const std::uint32_t width = in.u32be();
  const std::uint32_t height = in.u32be();
  check_size(width, height, PixelLayout::Rgba16, limits);
  const std::size_t row_samples = static_cast<std::size_t>(width) * 4;
  check_data_present(std::uint64_t{row_samples} * 2 * height, in.remaining());
  RowWriter out(sink, width, height, PixelLayout::Rgba16);
  for (std::uint32_t y = 0; y < height; ++y) {
    const auto data = in.take(row_samples * 2);
    auto* row = reinterpret_cast<std::uint16_t*>(out.row());
    // Big-endian samples become native ones; they already span 16 bits, so no scaling follows.
    for (std::size_t i = 0; i < row_samples; ++i) row[i] = static_cast<std::uint16_t>(data[2 * i] << 8 | data[2 * i + 1]);
    out.commit();
  }
  return out.finish();
}

// QOI read here rather than by the reference decoder, which takes the whole picture at once: a
// run takes one byte for up to 62 pixels, so a small file can name a large picture.
DecodedImage decode_qoi(Bytes bytes, const DecodeLimits& limits, RowSink* sink) {
  ByteReader in(bytes, 4);
  const std::uint32_t width = in.u32be();
  const std::uint32_t height = in.u32be();
  const std::uint8_t channels = in.u8();
  in.skip(1);  // colour space: informative only
  if (channels != 3 && channels != 4) fail("channel count must be 3 or 4");
  const PixelLayout layout = channels == 4 ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
  check_size(width, height, layout, limits);
  constexpr std::size_t kEndMarker = 8;  // seven 0 bytes and a 1
  if (in.remaining() < kEndMarker) fail("unexpected end of data");
  const std::uint64_t pixels = std::uint64_t{width} * height;
  // Rounds up, one byte per 62 pixels being the best case: 62 pixels need 1 byte, 63 need 2.
  check_data_present((pixels + 61) / 62, in.remaining() - kEndMarker);
  // This reader stops short of the end marker, so its bytes cannot be taken for chunks.
  ByteReader chunks(bytes.first(bytes.size() - kEndMarker), in.pos());

  RowWriter out(sink, width, height, layout);
  std::uint8_t index[64][4] = {};
  std::uint8_t px[4] = {0, 0, 0, 255};
  // Pixels still owed by the current run; kept outside the row loop because a run may continue on
  // the next row.
  unsigned run = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* row = out.row();
    for (std::uint32_t x = 0; x < width; ++x, row += channels) {
      if (run > 0) {
        --run;
      } else {
        const std::uint8_t op = chunks.u8();
        if (op == 0xFE) {
          const auto rgb = chunks.take(3);
          std::memcpy(px, rgb.data(), 3);
        } else if (op == 0xFF) {
          const auto rgba = chunks.take(4);
          std::memcpy(px, rgba.data(), 4);
        } else if ((op >> 6) == 0) {
          std::memcpy(px, index[op], 4);
        } else if ((op >> 6) == 1) {
          // Two-bit differences are stored with 2 added, giving -2 to 1, and wrap modulo 256: op
          // 0x7B adds 1, 0 and 1.
          px[0] = static_cast<std::uint8_t>(px[0] + ((op >> 4) & 3) - 2);
          px[1] = static_cast<std::uint8_t>(px[1] + ((op >> 2) & 3) - 2);
          px[2] = static_cast<std::uint8_t>(px[2] + (op & 3) - 2);
        } else if ((op >> 6) == 2) {
          // Red and blue move relative to the green difference: op 0xA2 gives dg = 2, and a next
          // byte of 0x97 then adds 2 - 8 + 9 = 3 to red and 2 - 8 + 7 = 1 to blue.
          const int dg = (op & 0x3F) - 32;
          const std::uint8_t next = chunks.u8();
          px[0] = static_cast<std::uint8_t>(px[0] + dg - 8 + (next >> 4));
          px[1] = static_cast<std::uint8_t>(px[1] + dg);
          px[2] = static_cast<std::uint8_t>(px[2] + dg - 8 + (next & 15));
        } else {
          // The current pixel is the run's first, so the field holds the length less one: 0xC5
          // leaves 5 more, 6 in all. 0xFE and 0xFF were handled above, so 62 is the longest.
          run = op & 0x3F;
        }
        // Runs after every chunk, since later index chunks refer to these slots. Alpha takes part
        // even in 3-channel pictures, where it stays 255 unless a chunk sets it.
        std::memcpy(index[(px[0] * 3 + px[1] * 5 + px[2] * 7 + px[3] * 11) % 64], px, 4);
      }
      std::memcpy(row, px, channels);
    }
    out.commit();
  }
  return out.finish();
}

}  // namespace tkm::image::detail
