/*
 * Tests the PNG decoder on files put together chunk by chunk in memory. A small valid picture is
 * encoded, split by chunks_of, altered, and joined again by png_of, which computes fresh checksums
 * so that only the intended damage remains. The tests pin the exact error text for damaged files,
 * the refusal of an over-long ancillary chunk, and the decoding of pixel data longer than the
 * chunk cap.
 */
#include "klib/utils/image_utils/png_decoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "klib/tools/image_tools.h"
#include "klib/utils/image_utils/testing/image_fixtures.h"

namespace klib {
namespace {

// The type must be exactly four characters: png_of takes the checksum over 4 + data.size() bytes.
struct Chunk {
  std::string type;
  std::vector<uint8_t> data;
  uint32_t crc_xor = 0;  // non-zero: the stored checksum is wrong by these bits
};

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

uint32_t be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

// Starts at offset 8, just past the signature. A chunk takes 12 bytes besides its data: length,
// type and checksum, 4 each. The stored checksum is dropped and the length is used as read, so the
// input must be a well-formed file.
std::vector<Chunk> chunks_of(const std::vector<uint8_t>& png) {
  std::vector<Chunk> out;
  for (size_t at = 8; at + 12 <= png.size();) {
    uint32_t len = be32(&png[at]);
    out.push_back({std::string(png.begin() + at + 4, png.begin() + at + 8),
                   std::vector<uint8_t>(png.begin() + at + 8, png.begin() + at + 8 + len)});
    at += 12 + len;
  }
  return out;
}

std::vector<uint8_t> png_of(const std::vector<Chunk>& chunks) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (const Chunk& c : chunks) {
    put_be32(out, static_cast<uint32_t>(c.data.size()));
    size_t type_at = out.size();
    out.insert(out.end(), c.type.begin(), c.type.end());
    out.insert(out.end(), c.data.begin(), c.data.end());
    // The checksum covers the type and the data but not the length field, hence the start at
    // type_at.
    put_be32(out,
             static_cast<uint32_t>(crc32(0, out.data() + type_at, static_cast<uInt>(4 + c.data.size()))) ^ c.crc_xor);
  }
  return out;
}

ImageResult<Raster> decode(const std::vector<uint8_t>& png) {
  // The source and the reader are temporaries that live until the full expression ends, so they
  // outlast the decoding.
  return decode_png(*ImageSource::from_bytes(png).open_reader().value());
}

// The chunks of a small valid picture: IHDR, one IDAT, IEND.
std::vector<Chunk> good_chunks() {
  auto png = encode_rgba_png(8, testing::pattern_rgba(8, 8, 3, false));
  EXPECT_TRUE(png.has_value());
  auto chunks = chunks_of(*png);
  EXPECT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[1].type, "IDAT");
  return chunks;
}

// The IDAT's zlib stream inflated, changed by `edit`, and deflated again.
std::vector<uint8_t> recompressed(const std::vector<uint8_t>& idat, void (*edit)(std::vector<uint8_t>&)) {
  // Sized for the picture of good_chunks: 8 rows of one filter byte and 32 sample bytes, 264 in
  // all.
  std::vector<uint8_t> raw(8 * (1 + 8 * 4));
  uLongf raw_len = raw.size();
  EXPECT_EQ(uncompress(raw.data(), &raw_len, idat.data(), idat.size()), Z_OK);
  edit(raw);
  std::vector<uint8_t> out(compressBound(raw.size()));
  uLongf out_len = out.size();
  EXPECT_EQ(compress(out.data(), &out_len, raw.data(), raw.size()), Z_OK);
  out.resize(out_len);
  return out;
}

TEST(PngDecoderTest, DamagedFilesReportTheCodecsOwnMessage) {
  // The undamaged chunks must survive the split and the join, or the failures below would prove
  // nothing about the damage.
  ASSERT_TRUE(decode(png_of(good_chunks())).has_value());

  struct Case {
    const char* name;
    void (*damage)(std::vector<Chunk>&);
    const char* message;
  };
  // c[1] is the IDAT. Flipping a bit of its last byte hits the checksum that ends the zlib stream,
  // while png_of still writes a matching chunk checksum. Filter types run from 0 to 4, so 9 in the
  // first row's filter byte is invalid. The '1' in "ab1d" is not a letter, and the message shows
  // it as its hex code 31.
  const Case cases[] = {
      {"pixel data checksum", [](std::vector<Chunk>& c) { c[1].crc_xor = 1; }, "IDAT: CRC error"},
      {"zlib checksum", [](std::vector<Chunk>& c) { c[1].data.back() ^= 1; }, "IDAT: incorrect data check"},
      {"row filter",
       [](std::vector<Chunk>& c) {
         c[1].data = recompressed(c[1].data, [](std::vector<uint8_t>& raw) { raw[0] = 9; });
       },
       "bad adaptive filter value"},
      {"chunk type",
       [](std::vector<Chunk>& c) {
         c.insert(c.begin() + 1, Chunk{"ab1d", {0}});
       },
       "ab[31]d: invalid chunk type"},
      {"IEND before the pixels",
       [](std::vector<Chunk>& c) {
         c.insert(c.begin() + 1, Chunk{"IEND", {}});
       },
       "IEND: out of place"},
  };
  for (const Case& c : cases) {
    auto chunks = good_chunks();
    c.damage(chunks);
    auto r = decode(png_of(chunks));
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().text, std::string("PNG decoding failed: ") + c.message) << c.name;
  }
}

// A file of a few dozen bytes that declares a 1 GiB ancillary chunk: the codec refuses the chunk by
// its length instead of allocating a buffer for it and then running out of data.
TEST(PngDecoderTest, HugeAncillaryChunksAreRefusedBeforeTheyAreRead) {
  for (const char* type : {"tEXt", "zTXt", "iTXt", "sPLT", "pCAL", "sCAL", "eXIf"}) {
    // The oversized chunk is written by hand because png_of would store the true data length.
    std::vector<uint8_t> png = png_of({good_chunks()[0]});
    put_be32(png, 1u << 30);
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), {'K', 'e', 'y', 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l'});
    // 8 bytes of signature, 25 of IHDR, 4 of length, 4 of type and 16 of data.
    ASSERT_EQ(png.size(), 57u);
    auto r = decode(png);
    ASSERT_FALSE(r.has_value()) << type;
    EXPECT_EQ(r.error().text, std::string("PNG decoding failed: ") + type + ": chunk data is too large") << type;
  }
}

// Pixel data is not held to the chunk cap: one IDAT of more than 8 MB (stored, uncompressed) decodes.
TEST(PngDecoderTest, PixelDataLongerThanTheChunkCapDecodes) {
  const uint32_t w = 1500, h = 1400;
  auto chunks = good_chunks();
  // The header is rebuilt for the new size: width, height, then 8 bits, colour type 6 (RGBA) and
  // no interlacing.
  chunks[0].data.resize(0);
  put_be32(chunks[0].data, w);
  put_be32(chunks[0].data, h);
  chunks[0].data.insert(chunks[0].data.end(), {8, 6, 0, 0, 0});
  std::vector<uint8_t> raw;
  const auto rgba = testing::pattern_rgba(w, h);
  for (uint32_t y = 0; y < h; ++y) {
    raw.push_back(0);  // no filter
    raw.insert(raw.end(), rgba.begin() + size_t{y} * w * 4, rgba.begin() + size_t{y + 1} * w * 4);
  }
  std::vector<uint8_t> idat(compressBound(raw.size()));
  uLongf idat_len = idat.size();
  // Stored blocks keep the stream at least as long as its input, 1400 * 6001 = 8,401,400 bytes.
  ASSERT_EQ(compress2(idat.data(), &idat_len, raw.data(), raw.size(), Z_NO_COMPRESSION), Z_OK);
  idat.resize(idat_len);
  ASSERT_GT(idat.size(), 8'000'000u);
  chunks[1].data = std::move(idat);

  auto r = decode(png_of(chunks));
  ASSERT_TRUE(r.has_value()) << r.error().text;
  EXPECT_EQ(r->width, w);
  EXPECT_EQ(std::get<std::vector<uint8_t>>(r->samples), rgba);
}

}  // namespace
}  // namespace klib
