#pragma once

// Small images made in code for the image tests, written with the codecs' own encoders.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace klib::testing {

// A deterministic RGBA picture whose neighbouring pixels differ.
std::vector<uint8_t> pattern_rgba(uint32_t width, uint32_t height, uint32_t seed = 0, bool opaque = true);

// A PNG with the given colour type (0 gray, 2 RGB, 3 palette, 4 gray + alpha, 6 RGBA) and bit depth.
// `rows` are packed rows as the file stores them (16-bit samples big-endian).
struct PngParams {
  uint32_t width = 1;
  uint32_t height = 1;
  int color_type = 6;
  int bit_depth = 8;
  bool interlace = false;
  std::vector<uint8_t> palette;  // RGB triples, for colour type 3
  std::vector<uint8_t> trns;     // the tRNS chunk's bytes as stored, when not empty
};
std::vector<uint8_t> write_png(const PngParams& params, std::span<const uint8_t> rows);

// A JPEG of 1 (gray), 3 (RGB) or 4 (CMYK, stored as given) components.
std::vector<uint8_t> write_jpeg(uint32_t width, uint32_t height, int components, std::span<const uint8_t> pixels,
                                int quality = 95);

// A lossless still WebP.
std::vector<uint8_t> write_webp(uint32_t width, uint32_t height, std::span<const uint8_t> rgba);

struct WebpFrame {
  std::vector<uint8_t> rgba;  // the whole canvas
  int duration_ms;
};
// A lossless animated WebP; consecutive frames must differ (equal ones would be merged).
std::vector<uint8_t> write_animated_webp(uint32_t width, uint32_t height, const std::vector<WebpFrame>& frames);

struct GifFrame {
  uint16_t left = 0, top = 0, width = 1, height = 1;
  std::vector<uint8_t> indices;  // width * height colour indices, rows top to bottom
  std::vector<uint8_t> palette;  // a local colour table (RGB triples, a power of two), or empty
  int delay_cs = 10;             // hundredths of a second
  int disposal = 0;              // 0 unspecified, 1 keep, 2 background, 3 previous
  int transparent = -1;          // transparent colour index, or -1
  bool interlace = false;
};
// A GIF89a; `palette` is the global colour table (RGB triples, a power of two, may be empty).
std::vector<uint8_t> write_gif(uint16_t width, uint16_t height, const std::vector<uint8_t>& palette,
                               const std::vector<GifFrame>& frames);

// A temporary file holding `bytes`, removed when the object goes.
class TempFile {
 public:
  explicit TempFile(std::span<const uint8_t> bytes, const std::string& suffix = "");
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace klib::testing
