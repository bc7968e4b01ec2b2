// Encoding goes through the libjpeg API of libjpeg-turbo rather than TurboJPEG: TurboJPEG reads
// environment variables (TJ_OPTIMIZE, TJ_PROGRESSIVE, TJ_RESTART) that would change the file away
// from baseline with the standard Huffman tables.
#include "image/jpeg_encode.hpp"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace tkm::image {
namespace {

// The jump target and the message sit behind libjpeg's own struct, so the handlers reach them
// through the one pointer they are given.
struct ErrorManager {
  jpeg_error_mgr base;  // first member: libjpeg hands back a pointer to it
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg requires error_exit never to return. The message is formatted before the jump, and
// encode_jpeg reads it once compress has returned false.
void on_error_exit(j_common_ptr info) {
  auto* err = reinterpret_cast<ErrorManager*>(info->err);
  err->base.format_message(info, err->message);
  std::longjmp(err->jump, 1);
}

void on_output_message(j_common_ptr) {}

// Lives in encode_jpeg's frame rather than in compress, so that its fields can still be read after
// the longjmp.
struct EncodeState {
  jpeg_compress_struct cinfo;
  ErrorManager err;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
};

// Kept free of objects with destructors: a libjpeg error jumps out of it.
bool compress(EncodeState* s, const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, int channels,
              int quality) {
  // Set before the first libjpeg call, since jpeg_create_compress can already report an error.
  if (setjmp(s->err.jump)) return false;
  jpeg_create_compress(&s->cinfo);
  jpeg_mem_dest(&s->cinfo, &s->buffer, &s->size);
  s->cinfo.image_width = width;
  s->cinfo.image_height = height;
  s->cinfo.input_components = channels;
  s->cinfo.in_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // Picks its defaults from in_color_space, so that is set first; the overrides below have to come
  // after, or they would be reset.
  jpeg_set_defaults(&s->cinfo);
  jpeg_set_quality(&s->cinfo, quality, TRUE);
  s->cinfo.optimize_coding = FALSE;
  s->cinfo.dct_method = JDCT_ISLOW;
  s->cinfo.write_JFIF_header = TRUE;
  // The default for RGB input halves the chroma both ways; factors of 1 for each component keep it
  // at full size.
  for (int c = 0; c < s->cinfo.num_components; ++c) {
    s->cinfo.comp_info[c].h_samp_factor = 1;
    s->cinfo.comp_info[c].v_samp_factor = 1;
  }
  jpeg_start_compress(&s->cinfo, TRUE);
  const std::size_t stride = static_cast<std::size_t>(width) * channels;
  while (s->cinfo.next_scanline < s->cinfo.image_height) {
    // The library advances next_scanline itself. At width 200 with 3 channels the stride is 600,
    // so row 2 starts at byte 1200.
    JSAMPROW row = const_cast<JSAMPROW>(pixels + s->cinfo.next_scanline * stride);
    jpeg_write_scanlines(&s->cinfo, &row, 1);
  }
  jpeg_finish_compress(&s->cinfo);
  return true;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_jpeg(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                              std::uint32_t height, int channels, int quality) {
  if (channels != 1 && channels != 3) return failure("JPEG takes 1 or 3 channels, not " + std::to_string(channels));
  if (width == 0 || height == 0 || width > 65500 || height > 65500) {
    return failure("JPEG cannot hold a " + std::to_string(width) + "x" + std::to_string(height) + " picture");
  }
  if (pixels.size() < static_cast<std::size_t>(width) * height * channels) return failure("too few pixels");
  EncodeState state{};
  // jpeg_std_error fills in every handler, so the two replacements have to follow it.
  state.cinfo.err = jpeg_std_error(&state.err.base);
  state.err.base.error_exit = on_error_exit;
  state.err.base.output_message = on_output_message;
  const bool ok = compress(&state, pixels.data(), width, height, channels, quality);
  jpeg_destroy_compress(&state.cinfo);
  std::vector<std::uint8_t> out;
  if (ok) out.assign(state.buffer, state.buffer + state.size);
  std::free(state.buffer);
  if (!ok) return failure(state.err.message);
  return out;
}

}  // namespace tkm::image
