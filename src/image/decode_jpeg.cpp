// JPEG through the libjpeg API of libjpeg-turbo, one scanline at a time, so that rows can go
// straight to the shrinker. libjpeg reports errors by longjmp: the state that must outlive
// the jump lives in JpegState, and the frame that calls setjmp holds no objects with
// destructors.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "image/decoders.hpp"

namespace tkm::image::detail {
namespace {

// Progressive files with thousands of scans are refused rather than decoded for minutes.
constexpr int kMaxScans = 500;

struct JpegState {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr err{};
  jpeg_progress_mgr progress{};
  std::jmp_buf jump{};
  char message[JMSG_LENGTH_MAX] = "corrupt JPEG data";
  bool created = false;
  DecodedImage image;
  std::vector<std::uint8_t> scanline;
  bool streaming = false;
  bool refuse_missing_data = false;
};

JpegState* state_of(j_common_ptr cinfo) { return static_cast<JpegState*>(cinfo->client_data); }

void on_error_exit(j_common_ptr cinfo) {
  JpegState* state = state_of(cinfo);
  cinfo->err->format_message(cinfo, state->message);
  std::longjmp(state->jump, 1);
}

// Warnings (such as a file cut short, which libjpeg fills with grey) still give a picture,
// unless the caller refuses missing data: then data that ends before the picture does fails.
void on_message(j_common_ptr cinfo, int level) {
  JpegState* state = state_of(cinfo);
  const int code = cinfo->err->msg_code;
  if (level == -1 && state->refuse_missing_data && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)) {
    std::snprintf(state->message, sizeof state->message, "the data ends before the picture does");
    std::longjmp(state->jump, 1);
  }
}

void on_progress(j_common_ptr cinfo) {
  auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (dinfo->input_scan_number > kMaxScans) {
    JpegState* state = state_of(cinfo);
    std::snprintf(state->message, sizeof state->message, "more than %d scans", kMaxScans);
    std::longjmp(state->jump, 1);
  }
}

// Adobe writes inverted CMYK, the common form of CMYK JPEG files.
void cmyk_to_rgb(const std::uint8_t* cmyk, std::uint8_t* rgb, std::size_t width) {
  for (std::size_t x = 0; x < width; ++x) {
    const unsigned k = cmyk[x * 4 + 3];
    for (int c = 0; c < 3; ++c) rgb[x * 3 + c] = static_cast<std::uint8_t>((cmyk[x * 4 + c] * k + 127) / 255);
  }
}

// The orientation tag of the Exif data in an APP1 segment (1 when there is none): "Exif", two
// zeros, then a TIFF header (byte order, 42, the first directory's offset) and its entries.
std::uint8_t exif_orientation(const jpeg_saved_marker_ptr markers) {
  for (jpeg_saved_marker_ptr m = markers; m != nullptr; m = m->next) {
    const std::uint8_t* d = m->data;
    const std::size_t n = m->data_length;
    if (m->marker != JPEG_APP0 + 1 || n < 14 || std::memcmp(d, "Exif\0\0", 6) != 0) continue;
    const std::uint8_t* tiff = d + 6;
    const std::size_t size = n - 6;
    const bool big = tiff[0] == 'M';
    auto u16 = [&](std::size_t at) { return big ? tiff[at] << 8 | tiff[at + 1] : tiff[at + 1] << 8 | tiff[at]; };
    auto u32 = [&](std::size_t at) {
      return static_cast<std::uint32_t>(u16(big ? at : at + 2)) << 16 | static_cast<std::uint32_t>(u16(big ? at + 2 : at));
    };
    if ((tiff[0] != 'M' && tiff[0] != 'I') || u16(2) != 42) continue;
    const std::size_t directory = u32(4);
    if (directory > size - 2) continue;
    const std::size_t entries = static_cast<std::size_t>(u16(directory));
    for (std::size_t i = 0; i < entries && directory + 2 + 12 * (i + 1) <= size; ++i) {
      const std::size_t at = directory + 2 + 12 * i;
      if (u16(at) != 0x0112 || u16(at + 2) != 3) continue;
      const int value = u16(at + 8);
      return value >= 1 && value <= 8 ? static_cast<std::uint8_t>(value) : 1;
    }
  }
  return 1;
}

bool read_jpeg(JpegState* s, Bytes bytes, const DecodeLimits* limits, RowSink* sink) {
  if (setjmp(s->jump)) return false;
  jpeg_create_decompress(&s->cinfo);
  s->created = true;
  s->cinfo.client_data = s;
  s->progress.progress_monitor = on_progress;
  s->cinfo.progress = &s->progress;
  jpeg_mem_src(&s->cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_save_markers(&s->cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&s->cinfo, TRUE);
  const std::uint8_t orientation = exif_orientation(s->cinfo.marker_list);

  const bool grey = s->cinfo.jpeg_color_space == JCS_GRAYSCALE;
  const bool cmyk = s->cinfo.jpeg_color_space == JCS_CMYK || s->cinfo.jpeg_color_space == JCS_YCCK;
  s->cinfo.out_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
  s->cinfo.dct_method = JDCT_ISLOW;
  const PixelLayout layout = grey ? PixelLayout::L8 : PixelLayout::Rgb8;
  const std::uint32_t width = s->cinfo.image_width, height = s->cinfo.image_height;
  check_size(width, height, layout, *limits);
  // A progressive (or any multi-scan) file is decoded from all its coefficients, held until the
  // last scan, whatever the scale of the output: 128 bytes for each 8x8 block of each component.
  if (jpeg_has_multiple_scans(&s->cinfo)) {
    std::uint64_t coefficients = 0;
    for (int c = 0; c < s->cinfo.num_components; ++c) {
      const jpeg_component_info& component = s->cinfo.comp_info[c];
      const auto round_up = [](std::uint64_t n, std::uint64_t to) { return (n + to - 1) / to * to; };
      coefficients += round_up(component.width_in_blocks, component.h_samp_factor) *
                      round_up(component.height_in_blocks, component.v_samp_factor) * DCTSIZE2 * sizeof(JCOEF);
    }
    check_held(coefficients,
               "the coefficients of a progressive " + std::to_string(width) + "x" + std::to_string(height) + " picture",
               *limits);
  }
  // And libjpeg itself refuses to take more, as it has no backing store to spill to.
  s->cinfo.mem->max_memory_to_use = static_cast<long>(std::min(limits->max_held_bytes, limits->max_alloc_bytes));

  // The sink may take rows reduced in the DCT (1/2, 1/4 or 1/8 of each side), far less work than
  // the whole picture; the smallest reduction that still gives the size it asks for is used.
  s->streaming = false;
  if (sink) {
    s->cinfo.scale_denom = 1;
    if (sink->least_size) {
      const RowsSize least = sink->least_size(width, height);
      for (const unsigned denom : {8u, 4u, 2u}) {
        if ((width + denom - 1) / denom >= least.width && (height + denom - 1) / denom >= least.height) {
          s->cinfo.scale_denom = denom;
          break;
        }
      }
    }
    jpeg_calc_output_dimensions(&s->cinfo);
    s->streaming = sink->begin(s->cinfo.output_width, s->cinfo.output_height, layout);
    if (!s->streaming) s->cinfo.scale_denom = 1;
  }
  jpeg_start_decompress(&s->cinfo);
  const std::uint32_t rows_width = s->streaming ? s->cinfo.output_width : width;
  const std::uint32_t rows_height = s->streaming ? s->cinfo.output_height : height;
  if (s->cinfo.output_width != rows_width || s->cinfo.output_height != rows_height ||
      s->cinfo.output_components != (grey ? 1 : cmyk ? 4 : 3)) {
    std::snprintf(s->message, sizeof s->message, "unexpected output layout");
    return false;
  }
  if (s->streaming) {
    s->image.width = width;
    s->image.height = height;
    s->image.layout = layout;
  } else {
    s->image = make_image(width, height, layout);
  }
  s->image.orientation = orientation;
  const std::size_t stride = static_cast<std::size_t>(rows_width) * bytes_per_pixel(layout);
  s->scanline.resize(static_cast<std::size_t>(rows_width) * s->cinfo.output_components);
  std::vector<std::uint8_t>& scanline = s->scanline;
  while (s->cinfo.output_scanline < rows_height) {
    const std::uint32_t y = s->cinfo.output_scanline;
    // Without conversion or streaming the row is decoded in place.
    std::uint8_t* target = (!s->streaming && !cmyk) ? s->image.pixels.data() + y * stride : scanline.data();
    JSAMPROW row = target;
    if (jpeg_read_scanlines(&s->cinfo, &row, 1) != 1) {
      std::snprintf(s->message, sizeof s->message, "no scanline decoded");
      return false;
    }
    if (cmyk) {
      std::uint8_t* rgb = s->streaming ? scanline.data() : s->image.pixels.data() + y * stride;
      // Also in place: each pixel shrinks from 4 bytes to 3, so no unread byte is overwritten.
      cmyk_to_rgb(scanline.data(), rgb, rows_width);
      target = rgb;
    }
    if (s->streaming) sink->row(target);
  }
  jpeg_finish_decompress(&s->cinfo);
  return true;
}

struct JpegGuard {
  JpegState* state;
  ~JpegGuard() {
    if (state->created) jpeg_destroy_decompress(&state->cinfo);
  }
};

}  // namespace

DecodedImage decode_jpeg(Bytes bytes, const DecodeLimits& limits, RowSink* sink) {
  JpegState state;
  state.refuse_missing_data = limits.refuse_missing_data;
  state.cinfo.err = jpeg_std_error(&state.err);
  state.err.error_exit = on_error_exit;
  state.err.emit_message = on_message;
  const JpegGuard guard{&state};
  if (!read_jpeg(&state, bytes, &limits, sink)) fail(state.message);
  return std::move(state.image);
}

}  // namespace tkm::image::detail
