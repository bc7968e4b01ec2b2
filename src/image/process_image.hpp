#pragma once
// The `process_image` command: a picture (Base64, bare or as a data URL) shrunk into a
// 200-pixel box and answered as a JPEG data URL.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tkm {

inline constexpr std::size_t kMaxImageDataBytes = 10'485'760;
inline constexpr std::uint32_t kMaxImageSide = 10000;
inline constexpr std::uint32_t kThumbnailBox = 200;
inline constexpr int kThumbnailJpegQuality = 75;
// A call stays within 256 MiB: the decoder may hold this much at once (a strip, a tile row, a
// progressive JPEG's coefficients, an interlaced PNG's even rows); the rest is left for the
// decoded file bytes, the shrinker and the libraries' own buffers.
inline constexpr std::uint64_t kMaxHeldImageBytes = 200ull * 1024 * 1024;

// Runs on the calling (worker) thread. Rows go to the shrinker as they are decoded, so most
// pictures cost a few megabytes; a file whose decoding would hold more than kMaxHeldImageBytes
// at once is refused before that memory is taken. The dispatcher runs at most two calls at a
// time (its picture lane), the others wait queued.
Result<std::string> process_image(std::string_view image_data);

}  // namespace tkm
