#pragma once
// A picture chosen from a file in a track's picture dialog: decoded here rather than in the page,
// within a memory bound, and squared off into the small JPEG the track stores.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/result.hpp"

namespace tkm {

// Larger files are refused before they are decoded (the dialog refuses them before reading).
inline constexpr std::size_t kMaxChosenFileBytes = 64u * 1024 * 1024;
// Pictures of more pixels are refused, by the size their decoder really works with; the dialog
// names the bound in its error (MAX_PICTURE_MEGAPIXELS in frontend/src/lib/picture.ts).
inline constexpr std::uint64_t kMaxChosenPicturePixels = 50'000'000;
inline constexpr std::uint32_t kChosenPictureSide = 200;
inline constexpr int kChosenPictureJpegQuality = 80;

// "data:image/jpeg;base64," and the JPEG of the whole picture squeezed onto a square whose side is
// the smallest of its width, its height and kChosenPictureSide, turned upright as a JPEG's Exif
// orientation says; transparent parts come out black. Takes JPEG, PNG, WebP, GIF, BMP, ICO and CUR, and AVIF files; the picture's rows go to
// the shrinker as they are decoded, so what a call holds is bounded by the decoding itself
// (kMaxHeldImageBytes), never by the size a header declares.
// Fails with ErrorKind::too_large for a picture over kMaxChosenPicturePixels, and otherwise for a
// file over kMaxChosenFileBytes and with "Failed to load image: ..." for anything that does not
// decode whole (a file cut short, a header naming more pixels than its data holds, another kind).
Result<std::string> square_chosen_picture(std::span<const std::uint8_t> file);

}  // namespace tkm
