// PNG through libpng. libpng reports errors by longjmp, so everything that must survive
// the jump lives in PngState, outside the frame that calls setjmp.
#include <png.h>

#include <csetjmp>
#include <vector>

#include "commands/image/decoders.hpp"

namespace tkm::image::detail {
namespace {

// Decodes PNG data through libpng into 8-bit or 16-bit pixels with palettes and transparency
// expanded. One state object is shared by the error callback, the read callback and `read_png`,
// and carries the input position, the picture and any error text. `read_png` reports failure by
// returning false, so `decode_png` can release the libpng structures before it throws.
struct PngState {
  Bytes input;
  std::size_t pos = 0;
  char message[200] = "corrupt PNG data";
  bool size_refused = false;
  DecodeLimits limits;
  DecodedImage image;
  std::vector<png_bytep> rows;
  std::string size_error;
  bool size_error_is_dimension = false;
};

// libpng requires that an error handler does not return. The text is copied first because the
// message may sit in a stack buffer that the jump discards.
void on_png_error(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngState*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", message ? message : "corrupt PNG data");
  png_longjmp(png, 1);
}

// Without this handler libpng would print warnings to stderr.
void on_png_warning(png_structp, png_const_charp) {}

// A short read is raised through png_error, so it ends at the setjmp like libpng's own errors.
void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* state = static_cast<PngState*>(png_get_io_ptr(png));
  if (length > state->input.size() - state->pos) png_error(png, "unexpected end of data");
  std::memcpy(out, state->input.data() + state->pos, length);
  state->pos += length;
}

// Predicts the pixel format after expansion. A tRNS chunk adds an alpha channel, palette entries
// become 8-bit colours, and grey of 1, 2 or 4 bits becomes 8-bit.
PixelLayout layout_of(int color_type, int bit_depth, bool has_trns) {
  const bool wide = bit_depth == 16;
  switch (color_type) {
    case PNG_COLOR_TYPE_GRAY:
      if (has_trns) return wide ? PixelLayout::La16 : PixelLayout::La8;
      return wide ? PixelLayout::L16 : PixelLayout::L8;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return wide ? PixelLayout::La16 : PixelLayout::La8;
    case PNG_COLOR_TYPE_PALETTE: return has_trns ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
    case PNG_COLOR_TYPE_RGB:
      if (has_trns) return wide ? PixelLayout::Rgba16 : PixelLayout::Rgba8;
      return wide ? PixelLayout::Rgb16 : PixelLayout::Rgb8;
    default: return wide ? PixelLayout::Rgba16 : PixelLayout::Rgba8;
  }
}

// Returns false when libpng raised an error (its text is in state->message) or the size
// check refused the picture (state->size_error).
bool read_png(png_structp png, png_infop info, PngState* state) {
  // A libpng error lands here a second time with a nonzero value. The jump runs no destructors, so
  // locals alive across libpng calls must stay plain values.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, state, read_from_memory);
  // A CRC error in an ancillary chunk only drops that chunk.
  png_set_crc_action(png, PNG_CRC_DEFAULT, PNG_CRC_QUIET_USE);
  png_read_info(png, info);

  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, color_type = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &bit_depth, &color_type, &interlace, nullptr, nullptr);
  const bool has_trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  const PixelLayout layout = layout_of(color_type, bit_depth, has_trns);
  // Exceptions are turned into state here, since one leaving this function would skip the cleanup
  // in `decode_png`.
  try {
    check_size(width, height, layout, state->limits);
    state->image = make_image(width, height, layout);
    state->rows.resize(height);
  } catch (const DecodeError& e) {
    state->size_error = e.what();
    state->size_error_is_dimension = e.beyond_dimension_limit;
    return false;
  } catch (const std::bad_alloc&) {
    state->size_error = "out of memory";
    return false;
  }

  // Expand palettes, low bit depths and tRNS; keep 16-bit samples native-endian.
  png_set_expand(png);
  if (bit_depth == 16) png_set_swap(png);
  // This must come before png_read_update_info. It lets png_read_image run all the passes of an
  // interlaced file.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // libpng writes rows straight into the image, so a row longer than the predicted layout would
  // run over its neighbour or past the buffer.
  if (png_get_rowbytes(png, info) != state->image.width * bytes_per_pixel(layout)) {
    png_error(png, "unexpected row size after expansion");
  }
  const std::size_t stride = state->image.width * bytes_per_pixel(layout);
  for (png_uint_32 y = 0; y < height; ++y) state->rows[y] = state->image.pixels.data() + y * stride;
  png_read_image(png, state->rows.data());
  // Reads the chunks after the pixels, and an error there still fails the whole picture.
  png_read_end(png, nullptr);
  return true;
}

}  // namespace

DecodedImage decode_png(Bytes bytes, const DecodeLimits& limits) {
  PngState state;
  state.input = bytes;
  state.limits = limits;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, on_png_error, on_png_warning);
  if (!png) fail("out of memory");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    fail("out of memory");
  }
  // Every dimension the format allows reaches our own size check.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  const bool ok = read_png(png, info, &state);
  png_destroy_read_struct(&png, &info, nullptr);
  // Checked before `ok`, because a refused size also returns false but leaves `message` at its
  // default text.
  if (!state.size_error.empty()) throw DecodeError(state.size_error, state.size_error_is_dimension);
  if (!ok) fail(state.message);
  // A member is not moved implicitly on return, so without std::move the pixels would be copied.
  return std::move(state.image);
}

}  // namespace tkm::image::detail
