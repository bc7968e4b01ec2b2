// GIF through giflib: the first frame, placed on the logical screen, as RGBA.
#include <gif_lib.h>

#include <memory>

#include "image/decoders.hpp"

namespace tkm::image::detail {
namespace {

struct GifInput {
  Bytes bytes;
  std::size_t pos = 0;
};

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
  const char* text = GifErrorString(error);
  fail(text ? text : "corrupt GIF data");
}

}  // namespace

namespace {

// One pass over the file up to the first frame's pixels.
struct GifReader {
  GifInput input;
  std::unique_ptr<GifFileType, GifCloser> gif;
  int transparent = -1;

  void open(Bytes bytes) {
    input.bytes = bytes;
    int error = 0;
    gif.reset(DGifOpen(&input, read_from_memory, &error));
    if (!gif) fail_gif(error);
  }

  // Reads the records before the first frame (its transparent colour among them) and the
  // frame's descriptor.
  void seek_first_frame() {
    for (;;) {
      GifRecordType record = UNDEFINED_RECORD_TYPE;
      if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) fail_gif(gif->Error);
      if (record == TERMINATE_RECORD_TYPE) fail("the file holds no image");
      if (record == IMAGE_DESC_RECORD_TYPE) break;
      if (record != EXTENSION_RECORD_TYPE) continue;
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) fail_gif(gif->Error);
      bool first = true;
      while (block) {
        if (first && code == GRAPHICS_EXT_FUNC_CODE) {
          GraphicsControlBlock gcb;
          if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
        }
        first = false;
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) fail_gif(gif->Error);
      }
    }
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) fail_gif(gif->Error);
  }

  void read_line(std::vector<GifPixelType>& line) {
    if (DGifGetLine(gif.get(), line.data(), static_cast<int>(line.size())) == GIF_ERROR) fail_gif(gif->Error);
  }
};

// Interlaced frames store every 8th row from 0, every 8th from 4, every 4th from 2, then the
// odd rows.
constexpr int kPassStart[] = {0, 4, 2, 1};
constexpr int kPassStep[] = {8, 8, 4, 2};

int pass_of(int y) { return y % 8 == 0 ? 0 : y % 8 == 4 ? 1 : y % 4 == 2 ? 2 : 3; }

}  // namespace

// The screen's rows go out top to bottom as the frame's lines are decoded, so that a small file
// naming a large screen costs no more than a few rows. An interlaced frame is read by four
// decoders at once, one positioned in each pass, rather than held whole.
DecodedImage decode_gif(Bytes bytes, const DecodeLimits& limits, RowSink* sink) {
  GifReader readers[4];
  GifReader& first = readers[0];
  first.open(bytes);
  const std::uint32_t width = static_cast<std::uint32_t>(first.gif->SWidth);
  const std::uint32_t height = static_cast<std::uint32_t>(first.gif->SHeight);
  check_size(width, height, PixelLayout::Rgba8, limits);
  first.seek_first_frame();
  const GifImageDesc desc = first.gif->Image;
  const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : first.gif->SColorMap;
  if (!map) fail("the image has no colour table");
  if (desc.Width <= 0 || desc.Height <= 0) fail("the frame has no pixels");
  const int transparent = first.transparent;
  std::vector<GifPixelType> line(static_cast<std::size_t>(desc.Width));
  if (desc.Interlace) {
    for (int pass = 1; pass < 4; ++pass) {
      readers[pass].open(bytes);
      readers[pass].seek_first_frame();
      for (int earlier = 0; earlier < pass; ++earlier)
        for (int y = kPassStart[earlier]; y < desc.Height; y += kPassStep[earlier]) readers[pass].read_line(line);
    }
  }

  RowWriter out(sink, width, height, PixelLayout::Rgba8);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* row = out.row();
    const long frame_y = static_cast<long>(y) - desc.Top;
    if (frame_y >= 0 && frame_y < desc.Height) {
      readers[desc.Interlace ? pass_of(static_cast<int>(frame_y)) : 0].read_line(line);
      // Frames reaching beyond the screen are clipped to it.
      for (int frame_x = 0; frame_x < desc.Width; ++frame_x) {
        const long x = static_cast<long>(desc.Left) + frame_x;
        if (x >= static_cast<long>(width)) break;
        const int index = line[static_cast<std::size_t>(frame_x)];
        if (index == transparent) continue;
        std::uint8_t* px = row + static_cast<std::size_t>(x) * 4;
        if (index < map->ColorCount) {
          px[0] = map->Colors[index].Red;
          px[1] = map->Colors[index].Green;
          px[2] = map->Colors[index].Blue;
        }
        px[3] = 255;
      }
    }
    out.commit();
  }
  return out.finish();
}

}  // namespace tkm::image::detail
