// Formats with a fixed, small layout: Netpbm (PBM, PGM, PPM, PAM), farbfeld and QOI.
#include <charconv>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string_view>

#define QOI_NO_STDIO
#define QOI_IMPLEMENTATION
#include <qoi.h>

#include "commands/image/decoders.hpp"

namespace tkm::image::detail {
namespace {

// Decodes three families of uncomplicated formats into DecodedImage. Netpbm headers and samples
// are parsed here, with text and binary variants brought to one header struct and one pair of
// helpers that scale and store samples. Farbfeld is a byte-order conversion, and QOI pixels are
// left to the qoi library. Each decoder starts reading behind the file's signature and passes the
// size through `check_size` before it makes the image.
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
    // The limit is tested after each digit, so the 64-bit value cannot overflow on the next
    // multiplication.
    std::uint64_t value = c - '0';
    while (in.remaining() > 0) {
      const std::uint8_t d = in.take(1)[0];
      if (d >= '0' && d <= '9') {
        value = value * 10 + (d - '0');
        if (value > 0xFFFFFFFFull) fail("a header number is too large");
        continue;
      }
      // One white-space byte ends the number (and, after the last field, the header).
      if (!is_space(d) && d != '#') fail("a header field is not a number");
      // Steps back so that the next call sees the '#' and skips the whole comment.
      if (d == '#') in.seek(in.pos() - 1);
      break;
    }
    return static_cast<std::uint32_t>(value);
  }
}

// Reads one decimal sample of a text file, skipping white space and comments before it. The byte
// that ends a number is put back, so a stray character is reported by the next call. The limit
// here is the format's widest sample, and the file's own maximum is checked later by `scale`.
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
      if (value > 0xFFFF) fail("a sample is larger than the maximum value");
    }
    return static_cast<std::uint32_t>(value);
  }
}

// The defaults of one channel and maximum 1 stand for PBM, whose header gives neither.
struct NetpbmHeader {
  std::uint32_t width = 0, height = 0, depth = 1, maxval = 1;
  bool bitmap = false;  // PBM: 1 is black
  bool plain = false;   // ASCII samples
};

// Reads PAM lines of the form "WIDTH 640" in any order until ENDHDR, which leaves the reader at
// the first sample byte. When a field is repeated, the last value wins.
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
      // Keeps data without a newline from being gathered whole into `line`.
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
    if (key == "ENDHDR") break;
    // The tuple type is ignored, as the layout follows from DEPTH and MAXVAL.
    if (key == "TUPLTYPE") continue;
    std::uint32_t number = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
    // The number must fill the whole value: "12x", an empty value and one beyond 32 bits are all
    // refused.
    if (ec != std::errc{} || end != value.data() + value.size()) fail("bad value for " + std::string(key));
    if (key == "WIDTH") { h.width = number; have_width = true; }
    else if (key == "HEIGHT") { h.height = number; have_height = true; }
    else if (key == "DEPTH") { h.depth = number; have_depth = true; }
    else if (key == "MAXVAL") { h.maxval = number; have_maxval = true; }
    else fail("unknown header line " + std::string(key));
  }
  // The flags are needed because a default such as depth 1 looks the same as a value that was
  // given.
  if (!have_width || !have_height || !have_depth || !have_maxval) fail("a header field is missing");
  // Bounds the depth to the four layouts of `netpbm_layout`, whose default branch therefore means
  // 4.
  if (h.depth < 1 || h.depth > 4) fail("unsupported depth " + std::to_string(h.depth));
  return h;
}

PixelLayout netpbm_layout(std::uint32_t depth, bool wide) {
  switch (depth) {
    case 1: return wide ? PixelLayout::L16 : PixelLayout::L8;
    case 2: return wide ? PixelLayout::La16 : PixelLayout::La8;
    case 3: return wide ? PixelLayout::Rgb16 : PixelLayout::Rgb8;
    default: return wide ? PixelLayout::Rgba16 : PixelLayout::Rgba8;
  }
}

}  // namespace

// The second byte selects the variant, so the caller must pass at least two bytes. Kinds 1 to 3
// hold text samples, 4 to 6 the binary forms of the same three types, and 7 is PAM with its own
// header.
DecodedImage decode_netpbm(Bytes bytes, const DecodeLimits& limits) {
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
  // Zero would make `scale` divide by zero, and 65535 is the most that two bytes can hold.
  if (h.maxval < 1 || h.maxval > 65535) fail("maximum sample value out of range: " + std::to_string(h.maxval));
  const bool wide = h.maxval > 255;
  const PixelLayout layout = netpbm_layout(h.depth, wide);
  check_size(h.width, h.height, layout, limits);
  DecodedImage image = make_image(h.width, h.height, layout);
  const std::size_t samples = static_cast<std::size_t>(h.width) * h.height * h.depth;

  // Stretches 0..maxval to the full 8-bit or 16-bit range, rounding to nearest. With maxval 31,
  // sample 16 gives (4080 + 15) / 31 = 132. The largest case, 65535 * 65535 + 32767, still fits in
  // 32 bits.
  auto scale = [&](std::uint32_t v) -> std::uint32_t {
    if (v > h.maxval) fail("a sample is larger than the maximum value");
    if (wide) return (v * 65535u + h.maxval / 2) / h.maxval;
    return (v * 255u + h.maxval / 2) / h.maxval;
  };
  // The index counts samples, not bytes, and 16-bit samples are stored in native byte order.
  auto store = [&](std::size_t i, std::uint32_t v) {
    if (wide) reinterpret_cast<std::uint16_t*>(image.pixels.data())[i] = static_cast<std::uint16_t>(v);
    else image.pixels[i] = static_cast<std::uint8_t>(v);
  };

  // Text bitmaps may run their digits together, so "0110" is four pixels. `next_plain_sample`
  // would read that as one number.
  if (h.bitmap && h.plain) {
    for (std::size_t i = 0; i < samples; ++i) {
      std::uint8_t c = 0;
      do {
        if (in.remaining() == 0) fail("unexpected end of data");
        c = in.u8();
        if (c == '#') {
          while (in.remaining() > 0 && in.u8() != '\n') {
          }
          c = ' ';
        }
      } while (is_space(c));
      if (c != '0' && c != '1') fail("a bitmap sample is neither 0 nor 1");
      store(i, c == '1' ? 0 : 255);
    }
  } else if (h.bitmap) {
    // Each row is padded to a whole byte: a width of 10 takes 2 bytes.
    const std::size_t row_bytes = (h.width + 7) / 8;
    for (std::uint32_t y = 0; y < h.height; ++y) {
      const auto row = in.take(row_bytes);
      for (std::uint32_t x = 0; x < h.width; ++x) {
        // The leftmost pixel is the highest bit, so x = 10 is bit 5 of the second byte.
        const bool black = (row[x / 8] >> (7 - x % 8)) & 1;
        store(static_cast<std::size_t>(y) * h.width + x, black ? 0 : 255);
      }
    }
  } else if (h.plain) {
    for (std::size_t i = 0; i < samples; ++i) store(i, scale(next_plain_sample(in)));
  } else {
    const auto data = in.take(samples * (wide ? 2 : 1));
    for (std::size_t i = 0; i < samples; ++i) {
      // Two-byte samples have the high byte first: bytes 1 and 2 give 258.
      const std::uint32_t v = wide ? (data[2 * i] << 8 | data[2 * i + 1]) : data[i];
      store(i, scale(v));
    }
  }
  return image;
}

DecodedImage decode_farbfeld(Bytes bytes, const DecodeLimits& limits) {
  ByteReader in(bytes, 8);
  const std::uint32_t width = in.u32be();
  const std::uint32_t height = in.u32be();
  check_size(width, height, PixelLayout::Rgba16, limits);
  const std::size_t samples = static_cast<std::size_t>(width) * height * 4;
  const auto data = in.take(samples * 2);
  DecodedImage image = make_image(width, height, PixelLayout::Rgba16);
  auto* out = reinterpret_cast<std::uint16_t*>(image.pixels.data());
  // Samples already span 16 bits, so they need no scaling. Building each from its two big-endian
  // bytes gives the right value on any host.
  for (std::size_t i = 0; i < samples; ++i) out[i] = static_cast<std::uint16_t>(data[2 * i] << 8 | data[2 * i + 1]);
  return image;
}

// Reads size and channel count from the header itself, so the size check runs before qoi_decode
// allocates the pixels.
DecodedImage decode_qoi(Bytes bytes, const DecodeLimits& limits) {
  ByteReader in(bytes, 4);
  const std::uint32_t width = in.u32be();
  const std::uint32_t height = in.u32be();
  const std::uint8_t channels = in.u8();
  if (channels != 3 && channels != 4) fail("channel count must be 3 or 4");
  const PixelLayout layout = channels == 4 ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
  check_size(width, height, layout, limits);
  // qoi_decode takes the length as an int.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) fail("the file is too large");
  qoi_desc desc{};
  // Passing `channels` makes the output match the chosen layout. The library allocates with malloc
  // by default, hence std::free.
  std::unique_ptr<void, decltype(&std::free)> pixels(
      qoi_decode(bytes.data(), static_cast<int>(bytes.size()), &desc, channels), &std::free);
  if (!pixels) fail("corrupt QOI header");
  DecodedImage image = make_image(width, height, layout);
  std::memcpy(image.pixels.data(), pixels.get(), image.pixels.size());
  return image;
}

}  // namespace tkm::image::detail
