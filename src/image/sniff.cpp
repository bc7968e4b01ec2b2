#include "image/sniff.hpp"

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
    Signature{"#?RADIANCE"sv, 0, ImageFormat::Hdr},
    Signature{"\x76\x2f\x31\x01"sv, 0, ImageFormat::OpenExr},
    Signature{"farbfeld"sv, 0, ImageFormat::Farbfeld},
    Signature{"qoif"sv, 0, ImageFormat::Qoi},
    Signature{"ftypavif"sv, 4, ImageFormat::Avif},
    Signature{"ftypavis"sv, 4, ImageFormat::Avif},
};

bool has_at(std::span<const std::uint8_t> bytes, std::size_t offset, std::string_view magic) {
  return bytes.size() >= offset + magic.size() &&
         std::memcmp(bytes.data() + offset, magic.data(), magic.size()) == 0;
}

}  // namespace

ImageFormat sniff_format(std::span<const std::uint8_t> bytes) {
  for (const auto& sig : kSignatures) {
    if (has_at(bytes, sig.offset, sig.magic)) return sig.format;
  }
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
    case ImageFormat::Hdr: return "Radiance HDR";
    case ImageFormat::OpenExr: return "OpenEXR";
    case ImageFormat::Farbfeld: return "farbfeld";
    case ImageFormat::Qoi: return "QOI";
    case ImageFormat::Avif: return "AVIF";
  }
  return "unknown";
}

}  // namespace tkm::image
