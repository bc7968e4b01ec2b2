#pragma once
// Recognises a picture's format from its leading bytes alone.

#include <cstdint>
#include <span>
#include <string_view>

namespace tkm::image {

enum class ImageFormat { Unknown, Png, Jpeg, Gif, WebP, Pnm, Tiff, Dds, Bmp, Ico, Cur, Hdr, OpenExr, Farbfeld, Qoi, Avif };

ImageFormat sniff_format(std::span<const std::uint8_t> bytes);
std::string_view format_name(ImageFormat format);

}  // namespace tkm::image
