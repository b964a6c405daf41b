#include "klib/utils/image_utils/png_decoder.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <string_view>

namespace klib {
namespace {

// Ancillary chunks (text, Exif, palettes, calibration) are read whole into one buffer of the length the
// file declares, and compressed ones inflate into one; libpng keeps up to a number of them. These caps
// keep that memory within the decoder's share of the image memory limit: at most 32 chunks of 8 MB,
// the size libpng itself proposes. Pixel data streams through and is not bound by them.
constexpr png_alloc_size_t kChunkBufferMax = 8'000'000;
constexpr png_uint_32 kStoredChunksMax = 32;

// Everything the codec's callbacks and the error path touch. It lives in memory the codec points to,
// so its members keep their values across the codec's longjmp.
struct PngContext {
  ImageReader* reader;
  std::optional<ImageError> error;  // set before a callback or check gives up
  char message[200] = "";
  bool header_only = false;  // stop after the header: only the size is wanted
  Raster out;
};

ImageError png_error_text(const char* detail) { return ImageError{std::string("PNG decoding failed: ") + detail}; }

void on_png_error(png_structp png, png_const_charp msg) {
  auto* ctx = static_cast<PngContext*>(png_get_error_ptr(png));
  std::snprintf(ctx->message, sizeof ctx->message, "%s", msg);
  png_longjmp(png, 1);
}

// libpng only warns about a chunk longer than the cap, then allocates and reads it all the same: a few
// bytes that declare a 1 GiB chunk would take 1 GiB. Such a file is refused instead.
void on_png_warning(png_structp png, png_const_charp msg) {
  if (std::string_view(msg).ends_with("chunk data is too large")) on_png_error(png, msg);
}

void on_png_read(png_structp png, png_bytep data, size_t len) {
  auto* ctx = static_cast<PngContext*>(png_get_io_ptr(png));
  {
    // Objects of this scope are gone before png_error jumps out of the callback.
    size_t done = 0;
    while (done < len && !ctx->error) {
      auto n = ctx->reader->read({data + done, len - done});
      if (!n) {
        ctx->error = n.error();
      } else if (*n == 0) {
        ctx->error = png_error_text("unexpected end of data");
      } else {
        done += *n;
      }
    }
  }
  if (ctx->error) png_error(png, "read failed");
}

// Runs the codec; false when it failed, with the reason in ctx. Only this frame sets the jump point,
// and no object with a destructor is alive in it when the codec jumps back.
bool run_png(png_structp png, png_infop info, PngContext* ctx) {
  if (setjmp(png_jmpbuf(png))) return false;
  // No limit on width or height beyond the format's own; memory is limited below.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_chunk_malloc_max(png, kChunkBufferMax);
  png_set_chunk_cache_max(png, kStoredChunksMax);
  png_read_info(png, info);
  if (ctx->header_only) {
    ctx->out.width = png_get_image_width(png, info);
    ctx->out.height = png_get_image_height(png, info);
    return true;
  }
  int color = png_get_color_type(png, info);
  int depth = png_get_bit_depth(png, info);
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_swap(png);  // samples in host order
  int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);

  Raster& out = ctx->out;
  out.width = png_get_image_width(png, info);
  out.height = png_get_image_height(png, info);
  out.channels = png_get_channels(png, info);
  bool wide = png_get_bit_depth(png, info) == 16;
  if (auto size = checked_output_size(out.width, out.height, out.channels * (wide ? 2 : 1)); !size) {
    ctx->error = size.error();
    return false;
  }
  size_t row_bytes = png_get_rowbytes(png, info);
  png_bytep base;
  if (wide) {
    auto& s = out.samples.emplace<std::vector<uint16_t>>(
        pixel_buffer<uint16_t>(size_t{out.width} * out.height * out.channels));
    base = reinterpret_cast<png_bytep>(s.data());
  } else {
    auto& s =
        out.samples.emplace<std::vector<uint8_t>>(pixel_buffer<uint8_t>(size_t{out.width} * out.height * out.channels));
    base = s.data();
  }
  // Row by row, each interlace pass over the whole picture.
  for (int pass = 0; pass < passes; ++pass) {
    for (uint32_t y = 0; y < out.height; ++y) png_read_row(png, base + y * row_bytes, nullptr);
  }
  return true;
}

ImageResult<Raster> run_decode_png(ImageReader& reader, bool header_only) {
  PngContext ctx{&reader};
  ctx.header_only = header_only;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &ctx, on_png_error, on_png_warning);
  if (!png) return std::unexpected(png_error_text("out of memory"));
  png_infop info = png_create_info_struct(png);
  bool ok = info && (png_set_read_fn(png, &ctx, on_png_read), run_png(png, info, &ctx));
  // The codec's message, taken while its structures (and so `info`) are still there.
  if (!ok && !ctx.error) ctx.error = png_error_text(info ? ctx.message : "out of memory");
  png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  if (ok) return std::move(ctx.out);
  return std::unexpected(std::move(*ctx.error));
}

}  // namespace

ImageResult<Raster> decode_png(ImageReader& reader) { return run_decode_png(reader, false); }

ImageResult<ImageSize> probe_png(ImageReader& reader) {
  auto r = run_decode_png(reader, true);
  if (!r) return std::unexpected(r.error());
  return ImageSize{r->width, r->height};
}

}  // namespace klib
