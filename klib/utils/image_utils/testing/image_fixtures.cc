/*
 * Builds PNG, JPEG, WebP and GIF files in memory from raw pixels, and can put bytes into a
 * temporary file for code that needs a path. The PNG and GIF encoders append to the result through
 * a callback, while the JPEG and WebP ones hand back a buffer of their own that is copied and then
 * released. Failures that are checked end the process, so a test does not go on with a broken
 * fixture.
 */
#include "klib/utils/image_utils/testing/image_fixtures.h"

#include <gif_lib.h>
#include <png.h>
#include <unistd.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

// The codec's header needs size_t and FILE declared first.
#include <jpeglib.h>

namespace klib::testing {
namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "image fixture: %s\n", what);
  std::abort();
}

// `out` is the vector given to png_set_write_fn; libpng calls this repeatedly with successive
// pieces of the file.
void png_append(png_structp png, png_bytep data, size_t len) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + len);
}

// The return value is the number of bytes taken; giflib treats any other count than `len` as a
// write error.
int gif_append(GifFileType* gif, const GifByteType* data, int len) {
  auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + len);
  return len;
}

// An empty table gives null, which giflib takes as "no colour table". The caller frees the map.
// giflib refuses a number of colours that is not a power of two, such as 3, so a short palette
// must be padded.
ColorMapObject* gif_map(const std::vector<uint8_t>& rgb) {
  if (rgb.empty()) return nullptr;
  ColorMapObject* map = GifMakeMapObject(static_cast<int>(rgb.size() / 3), nullptr);
  if (!map) fail("GIF colour table size must be a power of two");
  for (int i = 0; i < map->ColorCount; ++i) map->Colors[i] = {rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]};
  return map;
}

}  // namespace

// The casts wrap modulo 256, so any size and seed work. With seed 3 and opaque false, the pixel at
// x = 2, y = 1 is 107, 64, 18, 20.
std::vector<uint8_t> pattern_rgba(uint32_t width, uint32_t height, uint32_t seed, bool opaque) {
  std::vector<uint8_t> out(size_t{width} * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = out.data() + (size_t{y} * width + x) * 4;
      p[0] = static_cast<uint8_t>(x * 7 + seed * 31);
      p[1] = static_cast<uint8_t>(y * 13 + seed * 17);
      p[2] = static_cast<uint8_t>((x ^ y) * 5 + seed);
      p[3] = opaque ? 255 : static_cast<uint8_t>(x * 3 + y * 11 + seed);
    }
  }
  return out;
}

std::vector<uint8_t> write_png(const PngParams& params, std::span<const uint8_t> rows) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, png_append, nullptr);
  png_set_IHDR(png, info, params.width, params.height, params.bit_depth, params.color_type,
               params.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!params.palette.empty()) {
    std::vector<png_color> colors;
    // Whole triples only; one or two bytes left at the end are ignored.
    for (size_t i = 0; i + 2 < params.palette.size(); i += 3) {
      colors.push_back({params.palette[i], params.palette[i + 1], params.palette[i + 2]});
    }
    png_set_PLTE(png, info, colors.data(), static_cast<int>(colors.size()));
  }
  if (!params.trns.empty()) {
    // The chunk's layout depends on the colour type. A palette image stores one alpha byte per
    // palette entry, from the first entry on; gray and RGB images name a single transparent colour
    // in 16-bit samples.
    if (params.color_type == PNG_COLOR_TYPE_PALETTE) {
      png_set_tRNS(png, info, params.trns.data(), static_cast<int>(params.trns.size()), nullptr);
    } else {
      // Joins two big-endian bytes: 1 and 2 give 258. Gray therefore needs 2 bytes in `trns`, and
      // RGB needs 6.
      auto u16 = [&](size_t i) { return static_cast<png_uint_16>(params.trns[i] << 8 | params.trns[i + 1]); };
      png_color_16 c{};
      if (params.color_type == PNG_COLOR_TYPE_GRAY) {
        c.gray = u16(0);
      } else {
        c.red = u16(0), c.green = u16(2), c.blue = u16(4);
      }
      png_set_tRNS(png, info, nullptr, 0, &c);
    }
  }
  png_write_info(png, info);
  // The packed length of a row in bytes, which is also the spacing expected in `rows`: 10 gray
  // pixels at 1 bit take 2 bytes.
  size_t stride = png_get_rowbytes(png, info);
  int passes = png_set_interlace_handling(png);
  // With Adam7 there are 7 passes, otherwise 1. Each pass is given all the full-width rows, and
  // libpng picks the pixels that belong to it.
  for (int pass = 0; pass < passes; ++pass) {
    for (uint32_t y = 0; y < params.height; ++y) png_write_row(png, rows.data() + y * stride);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::vector<uint8_t> write_jpeg(uint32_t width, uint32_t height, int components, std::span<const uint8_t> pixels,
                                int quality) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  // The error handler has to be in place before jpeg_create_compress, which may already report
  // through it.
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  // Starting from a null buffer makes the library allocate one with malloc and grow it; it belongs
  // to the caller, hence the free below. `buf` and `len` are final only after
  // jpeg_finish_compress.
  jpeg_mem_dest(&cinfo, &buf, &len);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = components;
  cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
  // The defaults follow from in_color_space, so that is set first. The quality comes after, since
  // the defaults include quantization tables that would replace it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  // jpeg_write_scanlines advances next_scanline, which both ends the loop and selects the row.
  while (cinfo.next_scanline < height) {
    JSAMPROW row = const_cast<uint8_t*>(pixels.data()) + size_t{cinfo.next_scanline} * width * components;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<uint8_t> out(buf, buf + len);
  std::free(buf);
  return out;
}

std::vector<uint8_t> write_webp(uint32_t width, uint32_t height, std::span<const uint8_t> rgba) {
  uint8_t* buf = nullptr;
  // The stride is in bytes, 4 per pixel. A returned length of 0 means failure.
  size_t len = WebPEncodeLosslessRGBA(rgba.data(), static_cast<int>(width), static_cast<int>(height),
                                      static_cast<int>(width * 4), &buf);
  if (len == 0) fail("WebP encoding failed");
  std::vector<uint8_t> out(buf, buf + len);
  WebPFree(buf);
  return out;
}

std::vector<uint8_t> write_animated_webp(uint32_t width, uint32_t height, const std::vector<WebpFrame>& frames) {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  WebPAnimEncoder* enc = WebPAnimEncoderNew(static_cast<int>(width), static_cast<int>(height), &options);
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  // Keeps the colour of fully transparent pixels, which lossless encoding may otherwise change to
  // save space.
  config.exact = 1;
  int timestamp = 0;
  for (const WebpFrame& frame : frames) {
    WebPPicture pic;
    WebPPictureInit(&pic);
    // Set before the import so that the pixels are stored as ARGB; converting them to YUV would
    // lose precision.
    pic.use_argb = 1;
    pic.width = static_cast<int>(width);
    pic.height = static_cast<int>(height);
    WebPPictureImportRGBA(&pic, frame.rgba.data(), static_cast<int>(width * 4));
    if (!WebPAnimEncoderAdd(enc, &pic, timestamp, &config)) fail("WebP animation frame failed");
    WebPPictureFree(&pic);
    timestamp += frame.duration_ms;
  }
  // A frame lasts until the next timestamp, so this closing call without a picture gives the last
  // one its duration. Durations of 100 and 50 ms add frames at 0 and 100 and close at 150.
  WebPAnimEncoderAdd(enc, nullptr, timestamp, nullptr);
  WebPData data;
  WebPDataInit(&data);
  if (!WebPAnimEncoderAssemble(enc, &data)) fail("WebP animation assembly failed");
  std::vector<uint8_t> out(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(enc);
  return out;
}

std::vector<uint8_t> write_gif(uint16_t width, uint16_t height, const std::vector<uint8_t>& palette,
                               const std::vector<GifFrame>& frames) {
  std::vector<uint8_t> out;
  int err = 0;
  GifFileType* gif = EGifOpen(&out, gif_append, &err);
  // The version is part of the signature that EGifPutScreenDesc writes, so it has to be chosen
  // first.
  EGifSetGifVersion(gif, true);
  ColorMapObject* global = gif_map(palette);
  if (EGifPutScreenDesc(gif, width, height, 8, 0, global) == GIF_ERROR) fail("GIF screen");
  GifFreeMapObject(global);
  for (const GifFrame& f : frames) {
    GraphicsControlBlock gcb{f.disposal, false, f.delay_cs, f.transparent};
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    // A graphics control extension applies to the image that follows it, so it goes out just
    // before the image descriptor.
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
    ColorMapObject* local = gif_map(f.palette);
    if (EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlace, local) == GIF_ERROR) fail("GIF frame");
    GifFreeMapObject(local);
    std::vector<int> order;
    // giflib writes lines in the order it gets them, so the interlaced order is made here. The
    // passes start at rows 0, 4, 2 and 1 with steps of 8, 8, 4 and 2: a frame of 8 rows is sent as
    // 0, 4, 2, 6, 1, 3, 5, 7.
    if (f.interlace) {
      for (int start : {0, 4, 2, 1}) {
        for (int y = start; y < f.height; y += start == 0 ? 8 : start * 2) order.push_back(y);
      }
    } else {
      for (int y = 0; y < f.height; ++y) order.push_back(y);
    }
    // A frame without pixels still carries an (empty) image data block.
    if (f.width == 0 || f.height == 0) EGifPutCodeNext(gif, nullptr);
    for (int y : order) {
      auto* row = const_cast<GifPixelType*>(f.indices.data() + size_t{f.width} * y);
      if (EGifPutLine(gif, row, f.width) == GIF_ERROR) fail("GIF line");
    }
  }
  // Closing writes the trailer through gif_append, so `out` is complete only after this call.
  EGifCloseFile(gif, &err);
  return out;
}

TempFile::TempFile(std::span<const uint8_t> bytes, const std::string& suffix) {
  std::string templ = (std::filesystem::temp_directory_path() / "klib-image-XXXXXX").string() + suffix;
  // mkstemps replaces the X's inside `templ` itself, leaving the real path there. It needs the
  // suffix length to find them: 4 for ".png".
  int fd = mkstemps(templ.data(), static_cast<int>(suffix.size()));
  if (fd < 0) fail("cannot create a temporary file");
  // The bytes go out in a single write, and a short count is treated as a failure.
  if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    fail("cannot write a temporary file");
  }
  close(fd);
  path_ = templ;
}

// A file that a test has already deleted is no error: remove then just returns false.
TempFile::~TempFile() { std::filesystem::remove(path_); }

}  // namespace klib::testing
