/*
 * Checks encode_rgba_png from two sides: by taking its output apart and by letting libpng decode
 * it. The structural tests split the file into chunks, join the IDAT data and inflate it with
 * zlib, which exposes the filtered rows. The round trip compares decoded pixels and dimensions
 * with the input. Further tests bound the size of the compressed stream for random pixels and pin
 * the error texts for buffers that do not form an image.
 */
#include "klib/tools/image_tools.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>

#include "klib/utils/image_utils/testing/image_fixtures.h"

namespace klib {
namespace {

struct PngChunk {
  std::string type;
  std::vector<uint8_t> data;
};

uint32_t read_be32(const uint8_t* p) {
  // Widening before the shift keeps a first byte of 0x80 or more out of the sign bit of an int.
  // The bytes 0, 0, 1, 2 give 258.
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Splits a PNG file into its chunks, checking the signature and every checksum.
std::vector<PngChunk> png_chunks(const std::vector<uint8_t>& png) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  EXPECT_GE(png.size(), 8u);
  EXPECT_EQ(std::memcmp(png.data(), kSignature, 8), 0);
  std::vector<PngChunk> out;
  size_t pos = 8;
  // Twelve bytes is the smallest chunk: length, type and checksum of four bytes each, with no
  // data. Leftover bytes too few for a chunk end the loop and fail the final position check.
  while (pos + 12 <= png.size()) {
    uint32_t len = read_be32(png.data() + pos);
    EXPECT_LE(pos + 12 + len, png.size());
    const uint8_t* type = png.data() + pos + 4;
    // The checksum covers the type and the data but not the length field, hence 4 + len bytes
    // starting at the type.
    EXPECT_EQ(read_be32(type + 4 + len), static_cast<uint32_t>(crc32(0, type, 4 + len)));
    out.push_back({std::string(type, type + 4), std::vector<uint8_t>(type + 4, type + 4 + len)});
    pos += 12 + len;
  }
  EXPECT_EQ(pos, png.size());
  return out;
}

// IDAT boundaries carry no meaning: the chunks' data, joined in file order, form one zlib stream,
// so it can be inflated only after joining.
std::vector<uint8_t> idat_stream(const std::vector<PngChunk>& chunks) {
  std::vector<uint8_t> out;
  for (const PngChunk& c : chunks) {
    if (c.type == "IDAT") out.insert(out.end(), c.data.begin(), c.data.end());
  }
  return out;
}

std::vector<uint8_t> inflate_all(const std::vector<uint8_t>& stream, size_t expected) {
  std::vector<uint8_t> out(expected);
  // Holds the capacity going in and the inflated size coming out. A stream longer than expected
  // fails the Z_OK check; a shorter one shrinks the result, which the caller can see from its
  // size.
  uLongf len = out.size();
  EXPECT_EQ(uncompress(out.data(), &len, stream.data(), stream.size()), Z_OK);
  out.resize(len);
  return out;
}

// The pixels as libpng reads them back, in 8-bit RGBA.
std::vector<uint8_t> libpng_decode(const std::vector<uint8_t>& png, uint32_t& width, uint32_t& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size())) << image.message;
  // Must be set after the header is read and before the size is computed, since PNG_IMAGE_SIZE
  // depends on the format.
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> out(PNG_IMAGE_SIZE(image));
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) << image.message;
  width = image.width;
  height = image.height;
  return out;
}

TEST(EncodeRgbaPngTest, TwoByTwoHasTheFixedChunkLayout) {
  const std::vector<uint8_t> pixels = testing::pattern_rgba(2, 2, 1, false);
  auto png = encode_rgba_png(2, pixels);
  ASSERT_TRUE(png.has_value()) << png.error().text;
  auto chunks = png_chunks(*png);
  ASSERT_GE(chunks.size(), 3u);
  EXPECT_EQ(chunks.front().type, "IHDR");
  // Width 2 and height 2 as big-endian words, then bit depth 8, colour type 6 (RGBA), and zero for
  // compression, filter method and interlace.
  EXPECT_EQ(chunks.front().data, (std::vector<uint8_t>{0, 0, 0, 2, 0, 0, 0, 2, 8, 6, 0, 0, 0}));
  for (size_t i = 1; i + 1 < chunks.size(); ++i) EXPECT_EQ(chunks[i].type, "IDAT");
  EXPECT_EQ(chunks.back().type, "IEND");
  EXPECT_TRUE(chunks.back().data.empty());
}

TEST(EncodeRgbaPngTest, EveryRowIsSubFiltered) {
  const uint32_t w = 5, h = 3;
  const std::vector<uint8_t> pixels = testing::pattern_rgba(w, h, 4, false);
  auto png = encode_rgba_png(w, pixels);
  ASSERT_TRUE(png.has_value());
  // Each row is one filter byte plus its pixels, so 3 rows of 1 + 20 bytes make 63.
  auto raw = inflate_all(idat_stream(png_chunks(*png)), h * (1 + w * 4));
  ASSERT_EQ(raw.size(), h * (1 + w * 4));
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* row = raw.data() + y * (1 + w * 4);
    const uint8_t* src = pixels.data() + y * w * 4;
    EXPECT_EQ(row[0], 1) << "row " << y;
    for (uint32_t i = 0; i < w * 4; ++i) {
      // Sub predicts each byte from the same channel one pixel to the left, and the first pixel
      // from zero. Differences wrap modulo 256: 3 after 250 is stored as 9.
      uint8_t left = i >= 4 ? src[i - 4] : 0;
      EXPECT_EQ(row[1 + i], static_cast<uint8_t>(src[i] - left)) << "row " << y << " byte " << i;
    }
  }
}

TEST(EncodeRgbaPngTest, LibpngReadsBackTheSamePixels) {
  std::mt19937 rng(7);
  std::vector<uint8_t> noise(64 * 48 * 4);
  for (auto& b : noise) b = static_cast<uint8_t>(rng());
  struct Case {
    uint32_t w, h;
    std::vector<uint8_t> pixels;
  };
  // The cases cover a single pixel, an odd non-square size, an image whose filtered rows exceed
  // the 65535 bytes one stored block can hold, and noise.
  const Case cases[] = {
      {1, 1, {1, 2, 3, 4}},
      {33, 7, testing::pattern_rgba(33, 7, 3, false)},
      {256, 256, testing::pattern_rgba(256, 256, 9, false)},
      {64, 48, noise},
  };
  for (const Case& c : cases) {
    auto png = encode_rgba_png(c.w, c.pixels);
    ASSERT_TRUE(png.has_value()) << c.w << "x" << c.h;
    uint32_t w = 0, h = 0;
    // The decode fills w and h, so it has to run before they are compared.
    EXPECT_EQ(libpng_decode(*png, w, h), c.pixels) << c.w << "x" << c.h;
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
}

TEST(EncodeRgbaPngTest, IncompressibleRowsAreNoLongerThanStoredBlocks) {
  std::mt19937 rng(11);
  const uint32_t w = 200, h = 200;
  std::vector<uint8_t> noise(w * h * 4);
  for (auto& b : noise) b = static_cast<uint8_t>(rng());
  auto png = encode_rgba_png(w, noise);
  ASSERT_TRUE(png.has_value());
  size_t raw = h * (1 + w * 4);
  // Zlib header, raw data, five bytes per stored block of up to 65535 bytes, and the Adler-32
  // trailer. Here raw is 200 * 801 = 160200, which needs 3 blocks, so the limit is 160221.
  size_t stored = 2 + raw + 5 * ((raw + 65534) / 65535) + 4;
  EXPECT_LE(idat_stream(png_chunks(*png)).size(), stored);
}

TEST(EncodeRgbaPngTest, BufferMustHoldWholeRows) {
  struct Case {
    uint32_t width;
    size_t bytes;
    const char* error;
  };
  // Twelve bytes are less than one 4-pixel row, and the expected error is the zero height rather
  // than the partial row. Nineteen bytes hold two 8-byte rows and three bytes over.
  const Case cases[] = {
      {2, 19, "PNG encoding failed: a buffer of 19 bytes is not a whole number of 2-pixel rows"},
      {4, 12, "PNG encoding failed: image height is zero"},
      {3, 0, "PNG encoding failed: image height is zero"},
      {0, 16, "PNG encoding failed: image width is zero"},
  };
  for (const Case& c : cases) {
    auto png = encode_rgba_png(c.width, std::vector<uint8_t>(c.bytes, 7));
    ASSERT_FALSE(png.has_value()) << c.width << " / " << c.bytes;
    EXPECT_EQ(png.error().text, c.error);
  }
}

}  // namespace
}  // namespace klib
