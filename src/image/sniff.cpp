/*
 * Names a picture's format by comparing its first bytes with known patterns. sniff_format walks a
 * table of fixed signatures and takes the first match, then tries the formats that need more than
 * one comparison: AVIF, WebP and Netpbm. Nothing is decoded, so a match says only how the data
 * begins. Input that fits no pattern, empty input included, gives Unknown.
 */
#include "image/sniff.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace tkm::image {
namespace {

struct Signature {
  std::string_view magic;
  std::size_t offset;
  ImageFormat format;
};

using namespace std::string_view_literals;

// The sv suffix counts zero bytes that would end a C string early, so "II*\x00" is compared over
// four bytes.
constexpr std::array kSignatures{
    Signature{"\x89PNG\r\n\x1a\n"sv, 0, ImageFormat::Png},
    Signature{"\xff\xd8\xff"sv, 0, ImageFormat::Jpeg},
    Signature{"GIF89a"sv, 0, ImageFormat::Gif},
    Signature{"GIF87a"sv, 0, ImageFormat::Gif},
    Signature{"MM\x00*"sv, 0, ImageFormat::Tiff},
    Signature{"II*\x00"sv, 0, ImageFormat::Tiff},
    Signature{"DDS "sv, 0, ImageFormat::Dds},
    Signature{"BM"sv, 0, ImageFormat::Bmp},
    Signature{"\x00\x00\x01\x00"sv, 0, ImageFormat::Ico},
    Signature{"\x00\x00\x02\x00"sv, 0, ImageFormat::Cur},
    Signature{"#?RADIANCE"sv, 0, ImageFormat::Hdr},
    Signature{"\x76\x2f\x31\x01"sv, 0, ImageFormat::OpenExr},
    Signature{"farbfeld"sv, 0, ImageFormat::Farbfeld},
    Signature{"qoif"sv, 0, ImageFormat::Qoi},
};

bool has_at(std::span<const std::uint8_t> bytes, std::size_t offset, std::string_view magic) {
  // The length is tested first, so data shorter than the pattern gives false and memcmp stays
  // inside it.
  return bytes.size() >= offset + magic.size() &&
         std::memcmp(bytes.data() + offset, magic.data(), magic.size()) == 0;
}

std::uint32_t be32(const std::uint8_t* p) {
  // Widened to unsigned before shifting: as a plain int, a first byte of 0x80 or more would run
  // into the sign bit. The caller must have four bytes at p.
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// An ISO media file whose leading "ftyp" box names an AVIF brand: as its major brand, or among
// its compatible brands, however many come before it.
bool is_avif(std::span<const std::uint8_t> bytes) {
  if (!has_at(bytes, 4, "ftyp")) return false;
  auto brand_at = [&](std::size_t at) { return has_at(bytes, at, "avif") || has_at(bytes, at, "avis"); };
  if (brand_at(8)) return true;
  // be32 can read here because the "ftyp" match proved that eight bytes exist. The box length is
  // cut to the data at hand; a box of 28 bytes has compatible brands at 16, 20 and 24.
  const std::size_t box_end = std::min<std::size_t>(be32(bytes.data()), bytes.size());
  // After the major brand come a minor version, then the compatible brands.
  for (std::size_t at = 16; at + 4 <= box_end; at += 4) {
    if (brand_at(at)) return true;
  }
  return false;
}

}  // namespace

ImageFormat sniff_format(std::span<const std::uint8_t> bytes) {
  for (const auto& sig : kSignatures) {
    if (has_at(bytes, sig.offset, sig.magic)) return sig.format;
  }
  if (is_avif(bytes)) return ImageFormat::Avif;
  // Bytes 4 to 7 hold the RIFF length, which differs from file to file and is skipped.
  if (has_at(bytes, 0, "RIFF") && has_at(bytes, 8, "WEBP")) return ImageFormat::WebP;
  // Netpbm: "P1" .. "P7".
  if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7') return ImageFormat::Pnm;
  return ImageFormat::Unknown;
}

std::string_view format_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::Unknown: return "unknown";
    case ImageFormat::Png: return "PNG";
    case ImageFormat::Jpeg: return "JPEG";
    case ImageFormat::Gif: return "GIF";
    case ImageFormat::WebP: return "WebP";
    case ImageFormat::Pnm: return "PNM";
    case ImageFormat::Tiff: return "TIFF";
    case ImageFormat::Dds: return "DDS";
    case ImageFormat::Bmp: return "BMP";
    case ImageFormat::Ico: return "ICO";
    case ImageFormat::Cur: return "CUR";
    case ImageFormat::Hdr: return "Radiance HDR";
    case ImageFormat::OpenExr: return "OpenEXR";
    case ImageFormat::Farbfeld: return "farbfeld";
    case ImageFormat::Qoi: return "QOI";
    case ImageFormat::Avif: return "AVIF";
  }
  // Reached only by a value outside the enumerators; with no default label, compilers can warn
  // when a new format lacks its name.
  return "unknown";
}

}  // namespace tkm::image
