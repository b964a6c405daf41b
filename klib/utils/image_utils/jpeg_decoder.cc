#include "klib/utils/image_utils/jpeg_decoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>

// The codec's header needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "klib/utils/image_utils/buffered_reader.h"

namespace klib {
namespace {

// Everything the codec's callbacks and the error path touch; see run_jpeg for why it is one record.
struct JpegContext {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  jpeg_source_mgr src;
  std::jmp_buf jump;
  ImageReader* reader;
  std::optional<ImageError> error;  // set before a callback or check gives up
  char message[JMSG_LENGTH_MAX] = "";
  uint8_t buf[BufferedReader::kCapacity];
  Raster out;
  bool cmyk = false;
  bool header_only = false;           // stop after the header: only the size is wanted
  std::optional<ImageSize> at_least;  // the smallest output wanted when a reduced scale will do
};

// The largest of 8, 4 and 2 by which the codec may divide a picture of `width` x `height` (its output sides are
// rounded up) and still give at least `want`; 1 when none does.
unsigned reduced_scale_denominator(uint32_t width, uint32_t height, ImageSize want) {
  for (unsigned d : {8u, 4u, 2u}) {
    if ((width + d - 1) / d >= want.width && (height + d - 1) / d >= want.height) return d;
  }
  return 1;
}

ImageError jpeg_error_text(const char* detail) { return ImageError{std::string("JPEG decoding failed: ") + detail}; }

JpegContext* context_of(j_common_ptr cinfo) { return static_cast<JpegContext*>(cinfo->client_data); }

void on_jpeg_error(j_common_ptr cinfo) {
  JpegContext* ctx = context_of(cinfo);
  cinfo->err->format_message(cinfo, ctx->message);
  std::longjmp(ctx->jump, 1);
}

void on_jpeg_message(j_common_ptr) {}

void on_init_source(j_decompress_ptr) {}
void on_term_source(j_decompress_ptr) {}

boolean on_fill_input(j_decompress_ptr cinfo) {
  JpegContext* ctx = context_of(reinterpret_cast<j_common_ptr>(cinfo));
  {
    // Objects of this scope are gone before the error path jumps out of the callback.
    auto n = ctx->reader->read(ctx->buf);
    if (!n) {
      ctx->error = n.error();
    } else if (*n == 0) {
      // A truncated file is an error, not a picture with a grey bottom.
      ctx->error = jpeg_error_text("unexpected end of data");
    } else {
      ctx->src.next_input_byte = ctx->buf;
      ctx->src.bytes_in_buffer = *n;
    }
  }
  if (ctx->error) ERREXIT(cinfo, JERR_INPUT_EOF);
  return TRUE;
}

void on_skip_input(j_decompress_ptr cinfo, long count) {
  jpeg_source_mgr& src = *cinfo->src;
  while (count > static_cast<long>(src.bytes_in_buffer)) {
    count -= static_cast<long>(src.bytes_in_buffer);
    on_fill_input(cinfo);
  }
  if (count > 0) {
    src.next_input_byte += count;
    src.bytes_in_buffer -= static_cast<size_t>(count);
  }
}

// Runs the codec; false when it failed, with the reason in ctx. The codec reports errors by jumping
// back here, so all state lives in *ctx (never in locals of this frame) and no object with a
// destructor is alive in this frame when it jumps.
bool run_jpeg(JpegContext* ctx) {
  jpeg_decompress_struct& cinfo = ctx->cinfo;
  if (setjmp(ctx->jump)) return false;
  jpeg_create_decompress(&cinfo);
  ctx->src = {nullptr, 0, on_init_source, on_fill_input, on_skip_input, jpeg_resync_to_restart, on_term_source};
  cinfo.src = &ctx->src;
  jpeg_read_header(&cinfo, TRUE);
  if (ctx->header_only) {
    ctx->out.width = cinfo.image_width;
    ctx->out.height = cinfo.image_height;
    return true;
  }
  // The codec writes RGBA itself (gray spread over R, G and B, alpha 255), so the rows need no second pass
  // and no second buffer; only CMYK is converted afterwards, in place.
  if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
    cinfo.out_color_space = JCS_CMYK;
    ctx->cmyk = true;
  } else {
    cinfo.out_color_space = JCS_EXT_RGBA;
  }
  if (ctx->at_least) {
    cinfo.scale_num = 1;
    cinfo.scale_denom = reduced_scale_denominator(cinfo.image_width, cinfo.image_height, *ctx->at_least);
  }
  jpeg_calc_output_dimensions(&cinfo);
  Raster& out = ctx->out;
  out.width = cinfo.output_width;
  out.height = cinfo.output_height;
  out.channels = static_cast<uint32_t>(cinfo.output_components);
  uint64_t size;
  {
    auto checked = checked_output_size(out.width, out.height, out.channels);
    if (!checked) {
      ctx->error = checked.error();
      return false;
    }
    size = *checked;
  }
  // Whatever the codec keeps besides the output (coefficients of progressive files) gets the rest.
  cinfo.mem->max_memory_to_use = static_cast<long>(kImageMemoryLimit - size);
  jpeg_start_decompress(&cinfo);
  auto& pixels = out.samples.emplace<std::vector<uint8_t>>(pixel_buffer<uint8_t>(size));
  const size_t stride = size_t{out.width} * out.channels;
  // Rows go straight into place, several per call (the codec fills as many as its row group holds).
  constexpr JDIMENSION kRowsPerCall = 16;
  JSAMPROW rows[kRowsPerCall];
  while (cinfo.output_scanline < cinfo.output_height) {
    const JDIMENSION first = cinfo.output_scanline;
    const JDIMENSION n = std::min(kRowsPerCall, cinfo.output_height - first);
    for (JDIMENSION i = 0; i < n; ++i) rows[i] = pixels.data() + (first + i) * stride;
    jpeg_read_scanlines(&cinfo, rows, n);
  }
  return true;
}

// CMYK as stored by the common writers (inverted when an Adobe marker says so) to opaque RGBA, in place.
void cmyk_to_rgba(Raster& r, bool inverted) {
  auto& s = std::get<std::vector<uint8_t>>(r.samples);
  size_t pixels = size_t{r.width} * r.height;
  for (size_t i = 0; i < pixels; ++i) {
    uint32_t c = s[i * 4], m = s[i * 4 + 1], y = s[i * 4 + 2], k = s[i * 4 + 3];
    if (!inverted) {
      c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    }
    s[i * 4] = static_cast<uint8_t>((c * k + 127) / 255);
    s[i * 4 + 1] = static_cast<uint8_t>((m * k + 127) / 255);
    s[i * 4 + 2] = static_cast<uint8_t>((y * k + 127) / 255);
    s[i * 4 + 3] = 255;
  }
}

ImageResult<Raster> run_decode_jpeg(ImageReader& reader, bool header_only, std::optional<ImageSize> at_least) {
  auto ctx = std::make_unique<JpegContext>();
  ctx->reader = &reader;
  ctx->header_only = header_only;
  ctx->at_least = at_least;
  ctx->cinfo.err = jpeg_std_error(&ctx->err);
  ctx->err.error_exit = on_jpeg_error;
  ctx->err.output_message = on_jpeg_message;
  ctx->cinfo.client_data = ctx.get();
  bool ok = run_jpeg(ctx.get());
  bool inverted = ctx->cinfo.saw_Adobe_marker;
  jpeg_destroy_decompress(&ctx->cinfo);
  if (!ok) {
    if (ctx->error) return std::unexpected(std::move(*ctx->error));
    return std::unexpected(jpeg_error_text(ctx->message));
  }
  if (ctx->cmyk) cmyk_to_rgba(ctx->out, inverted);
  return std::move(ctx->out);
}

}  // namespace

ImageResult<Raster> decode_jpeg(ImageReader& reader, std::optional<ImageSize> at_least) {
  return run_decode_jpeg(reader, false, at_least);
}

ImageResult<ImageSize> probe_jpeg(ImageReader& reader) {
  auto r = run_decode_jpeg(reader, true, std::nullopt);
  if (!r) return std::unexpected(r.error());
  return ImageSize{r->width, r->height};
}

}  // namespace klib
