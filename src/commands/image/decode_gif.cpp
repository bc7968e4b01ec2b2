// GIF through giflib: the first frame, placed on the logical screen, as RGBA.
#include <gif_lib.h>

#include <memory>

#include "commands/image/decoders.hpp"

namespace tkm::image::detail {
namespace {

// Reads GIF records from memory until the first image and paints that frame onto an RGBA canvas
// the size of the logical screen. giflib pulls its bytes through a callback that advances a shared
// read position, so `input` must outlive the giflib handle. Extension records before the image are
// read through for the transparent index, which the pixel loop then uses to skip pixels. Failures
// leave through `fail`, and the owning pointer closes the handle on each way out.
struct GifInput {
  Bytes bytes;
  std::size_t pos = 0;
};

// Near the end of the data this returns fewer bytes than asked for, which giflib takes as a read
// error.
int read_from_memory(GifFileType* gif, GifByteType* out, int length) {
  auto* input = static_cast<GifInput*>(gif->UserData);
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(length, 0)), input->bytes.size() - input->pos);
  std::memcpy(out, input->bytes.data() + input->pos, n);
  input->pos += n;
  return static_cast<int>(n);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

[[noreturn]] void fail_gif(int error) {
  // giflib gives null for a code it does not know, hence the fallback text.
  const char* text = GifErrorString(error);
  fail(text ? text : "corrupt GIF data");
}

}  // namespace

DecodedImage decode_gif(Bytes bytes, const DecodeLimits& limits) {
  GifInput input;
  input.bytes = bytes;
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&input, read_from_memory, &error));
  if (!gif) fail_gif(error);

  // DGifOpen has already read the screen descriptor, so the size can be checked before any pixel
  // memory is taken.
  const std::uint32_t width = static_cast<std::uint32_t>(gif->SWidth);
  const std::uint32_t height = static_cast<std::uint32_t>(gif->SHeight);
  check_size(width, height, PixelLayout::Rgba8, limits);
  DecodedImage image = make_image(width, height, PixelLayout::Rgba8);

  // Pixel indices run from 0 to 255, so -1 matches none of them and every pixel counts as opaque.
  int transparent = -1;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) fail_gif(gif->Error);
    if (record == TERMINATE_RECORD_TYPE) fail("the file holds no image");
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) fail_gif(gif->Error);
      bool first = true;
      while (block) {
        if (first && code == GRAPHICS_EXT_FUNC_CODE) {
          GraphicsControlBlock gcb;
          // The first byte of a block is its length and the payload follows it. A later control
          // block replaces the index of an earlier one.
          if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
        }
        first = false;
        // The remaining sub-blocks must be read up to the null block, or the next record would
        // start in the middle of this extension.
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) fail_gif(gif->Error);
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;

    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) fail_gif(gif->Error);
    const GifImageDesc& desc = gif->Image;
    // A frame's own colour table takes precedence over the global one.
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!map) fail("the image has no colour table");
    if (desc.Width <= 0 || desc.Height <= 0) fail("the frame has no pixels");
    // Frames reaching beyond the screen are clipped to it.
    std::vector<GifPixelType> row(static_cast<std::size_t>(desc.Width));

    // Maps the order in which rows are stored to their place in the frame. An interlaced frame of
    // height 10 is stored as rows 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
    std::vector<int> row_order;
    row_order.reserve(static_cast<std::size_t>(desc.Height));
    if (desc.Interlace) {
      constexpr int kStart[] = {0, 4, 2, 1};
      constexpr int kStep[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (int y = kStart[pass]; y < desc.Height; y += kStep[pass]) row_order.push_back(y);
    } else {
      for (int y = 0; y < desc.Height; ++y) row_order.push_back(y);
    }
    for (int frame_y : row_order) {
      // Rows are compressed as one stream, so a row outside the screen must still be decoded
      // before it is skipped.
      if (DGifGetLine(gif.get(), row.data(), desc.Width) == GIF_ERROR) fail_gif(gif->Error);
      const long y = static_cast<long>(desc.Top) + frame_y;
      if (y < 0 || y >= static_cast<long>(height)) continue;
      for (int frame_x = 0; frame_x < desc.Width; ++frame_x) {
        const long x = static_cast<long>(desc.Left) + frame_x;
        if (x >= static_cast<long>(width)) break;
        const int index = row[static_cast<std::size_t>(frame_x)];
        if (index == transparent) continue;
        std::uint8_t* px = image.pixels.data() + (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 4;
        if (index < map->ColorCount) {
          px[0] = map->Colors[index].Red;
          px[1] = map->Colors[index].Green;
          px[2] = map->Colors[index].Blue;
        }
        px[3] = 255;
      }
    }
    return image;
  }
}

}  // namespace tkm::image::detail
