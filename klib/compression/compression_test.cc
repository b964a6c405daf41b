/*
 * Checks the compression codes in three ways: round trips through klib alone, fixed byte vectors
 * that pin the blob formats, and comparison with zlib, the LZ4 library and the lz4 and zstd
 * command line tools. Most tests go through packed and unpacked, which start from an empty buffer;
 * tests about appending, overwriting or leftovers call the library directly with marker bytes
 * already in the output. Damaged and oversized blobs must fail, in most tests with a given error
 * kind. The tool test exchanges data through files in a TempDir and needs both tools on the PATH.
 */
#include "klib/compression/compression.h"

#include <lz4.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "klib/compression/crc32c.h"
#include "klib/testing/compressible_data.h"
#include "klib/utils/compact_int/compact_int.h"

namespace klib {
namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// The round-trip, append, overwrite and size-bound tests loop over this list, so a new code gets
// that coverage only once it is added here.
constexpr CompressMethod kAll[] = {CompressMethod::Stored,      CompressMethod::Deflate,  CompressMethod::Lz4Frame,
                                   CompressMethod::SnappyFrame, CompressMethod::Lz4Block, CompressMethod::Zstd};

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes sample(size_t n, uint32_t seed = 1) { return compressible_test_data(n, seed); }

// Uses EXPECT because the ASSERT macros need a function returning void. The streamed error text is
// evaluated only on failure, so error() is not touched when the result holds a value.
Bytes packed(CompressMethod m, const Bytes& src, uint8_t level = 0) {
  Bytes out;
  auto r = compress(m, level, src, out);
  EXPECT_TRUE(r.has_value()) << r.error().text;
  return out;
}

// Bytes decoded before a failure are dropped here; tests that examine them call decompress
// themselves.
std::expected<Bytes, IoError> unpacked(CompressMethod m, const Bytes& blob) {
  Bytes out;
  auto r = decompress(m, blob, out);
  if (!r) return std::unexpected(r.error());
  return out;
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "klib_compression_XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs the writable buffer of a string that is
    // still alive.
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  fs::path operator/(std::string_view name) const { return path_ / name; }

 private:
  fs::path path_;
};

void write_file(const fs::path& p, const Bytes& data) {
  // The stream is a temporary: it is flushed and closed at the end of this statement, before a
  // tool opens the file.
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

Bytes read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // istreambuf_iterator reads the raw characters without skipping whitespace; the empty braces are
  // the end-of-stream iterator.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Runs `tool args < in > out` and returns what it wrote.
Bytes run_tool(const TempDir& dir, const std::string& tool_args, const Bytes& input) {
  write_file(dir / "in", input);
  std::string cmd = tool_args + " < '" + (dir / "in").string() + "' > '" + (dir / "out").string() + "'";
  // A missing tool also gives a nonzero status, so the test then fails instead of being skipped.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return read_file(dir / "out");
}

// An independent raw-inflate of the whole stream with zlib.
Bytes zlib_raw_inflate(const Bytes& blob) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, -MAX_WBITS), Z_OK);
  // 4 MiB of room lets one Z_FINISH call take the whole stream; an input that decodes to more
  // would not reach Z_STREAM_END.
  Bytes out(1 << 22);
  zs.next_in = const_cast<Bytef*>(blob.data());
  zs.avail_in = static_cast<uInt>(blob.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return out;
}

TEST(CompressionTest, EveryCodeRoundTrips) {
  // 65536 and 65537 lie on either side of the 64 KiB chunk limit, so the larger one leaves a
  // one-byte tail for Snappy.
  const Bytes inputs[] = {{}, bytes_of("a"), sample(1000), sample(65536), sample(65537), sample(300000, 7)};
  for (auto m : kAll) {
    for (const auto& in : inputs) {
      for (uint8_t level : {0, 1, 9}) {
        auto back = unpacked(m, packed(m, in, level));
        // Must be an ASSERT: the next line dereferences the result, which is valid only on
        // success.
        ASSERT_TRUE(back.has_value()) << int(m) << " " << back.error().text;
        EXPECT_EQ(*back, in) << "method " << int(m) << " size " << in.size();
      }
    }
  }
}

// The comparison with separately packed blobs also demands that a blob does not depend on what
// `out` held or on the call before it.
TEST(CompressionTest, CompressAndDecompressAppend) {
  Bytes a = sample(5000, 2), b = sample(7000, 3);
  for (auto m : kAll) {
    Bytes blob_a = packed(m, a), blob_b = packed(m, b);
    Bytes both = {0xEE};
    ASSERT_TRUE(compress(m, 0, a, both).has_value());
    ASSERT_TRUE(compress(m, 0, b, both).has_value());
    Bytes expected = {0xEE};
    expected.insert(expected.end(), blob_a.begin(), blob_a.end());
    expected.insert(expected.end(), blob_b.begin(), blob_b.end());
    EXPECT_EQ(both, expected) << int(m);

    Bytes out = {1, 2};
    ASSERT_TRUE(decompress(m, blob_a, out).has_value());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 2), (Bytes{1, 2}));
    EXPECT_EQ(Bytes(out.begin() + 2, out.end()), a) << int(m);
  }
}

TEST(CompressionTest, DecompressOverReplacesWhatTheBufferHeld) {
  const Bytes data = sample(5000, 2);
  // The old contents are longer than the 5000 decoded bytes, shorter, or absent, so the buffer has
  // to shrink as well as grow.
  const Bytes stale_long(9000, 0x5A), stale_short = {1, 2, 3};
  for (auto m : kAll) {
    const Bytes blob = packed(m, data);
    for (const Bytes& stale : {stale_long, stale_short, Bytes{}}) {
      Bytes out = stale;
      ASSERT_TRUE(decompress_over(m, blob, out).has_value()) << int(m);
      EXPECT_EQ(out, data) << int(m) << " over " << stale.size();
    }
  }
  // On failure nothing of the old bytes nor of a half-decoded block is left. A match reaching before the
  // block's start must not read the old bytes that lie there.
  struct Case {
    const char* what;
    CompressMethod method;
    Bytes blob;
    size_t limit;
  };
  // In the first blob the length is 8 and the token 0x10 gives one literal, 'a', followed by a
  // match at offset 5. Only one byte has been written by then, so the match would start 4 bytes
  // before the block. The limit of 4999 is one less than the data's 5000 bytes.
  const Case cases[] = {
      {"match offset before the start", CompressMethod::Lz4Block, {0x08, 0x10, 'a', 0x05, 0x00}, SIZE_MAX},
      {"literal run past the input", CompressMethod::Lz4Block, {0x05, 0x50, 'h', 'e'}, SIZE_MAX},
      {"declares more bytes than the block holds",
       CompressMethod::Lz4Block,
       {0x06, 0x50, 'h', 'e', 'l', 'l', 'o'},
       SIZE_MAX},
      {"over the limit", CompressMethod::Lz4Block, packed(CompressMethod::Lz4Block, data), 4999},
      {"corrupt deflate", CompressMethod::Deflate, {0xFF, 0xFF, 0xFF}, SIZE_MAX},
  };
  for (const auto& c : cases) {
    Bytes out = stale_long;
    EXPECT_FALSE(decompress_over(c.method, c.blob, out, c.limit).has_value()) << c.what;
    EXPECT_TRUE(out.empty()) << c.what;
  }
}

TEST(CompressionTest, StoredIsTheBytesThemselves) {
  Bytes in = {9, 8, 7};
  // Level 200 has no effect on stored data.
  EXPECT_EQ(packed(CompressMethod::Stored, in, 200), in);
  EXPECT_EQ(*unpacked(CompressMethod::Stored, in), in);
}

TEST(CompressionTest, DeflateIsRawAndReadByZlib) {
  Bytes in = sample(100000);
  // 200 is beyond deflate's highest level, 9, and must still give a valid stream.
  for (uint8_t level : {0, 6, 9, 200}) {
    Bytes blob = packed(CompressMethod::Deflate, in, level);
    ASSERT_FALSE(blob.empty());
    EXPECT_NE(blob[0], 0x78);  // no zlib header
    EXPECT_EQ(zlib_raw_inflate(blob), in) << int(level);
  }
  // Level 0 stores the data in uncompressed deflate blocks.
  EXPECT_GT(packed(CompressMethod::Deflate, in, 0).size(), in.size());
  // Empty input still needs a final block: 3 header bits and a 7-bit end-of-block code, padded to
  // two bytes.
  EXPECT_EQ(packed(CompressMethod::Deflate, {}, 6), (Bytes{0x03, 0x00}));
}

TEST(CompressionTest, ReferenceToolsReadOurFramesAndWeReadTheirs) {
  TempDir dir;
  Bytes in = sample(200000, 5);
  EXPECT_EQ(run_tool(dir, "lz4 -d -c -q", packed(CompressMethod::Lz4Frame, in)), in);
  EXPECT_EQ(run_tool(dir, "lz4 -d -c -q", packed(CompressMethod::Lz4Frame, in, 9)), in);
  EXPECT_EQ(run_tool(dir, "zstd -d -c -q", packed(CompressMethod::Zstd, in)), in);
  EXPECT_EQ(run_tool(dir, "zstd -d -c -q", packed(CompressMethod::Zstd, in, 19)), in);

  // The first command asks for a content size field, which klib's own header leaves out. The
  // second asks for 64 KiB blocks that refer back to earlier ones, so the decoder has to keep
  // history from block to block.
  EXPECT_EQ(*unpacked(CompressMethod::Lz4Frame, run_tool(dir, "lz4 -c -q --content-size", in)), in);
  EXPECT_EQ(*unpacked(CompressMethod::Lz4Frame, run_tool(dir, "lz4 -c -q -BD -B4", in)), in);
  EXPECT_EQ(*unpacked(CompressMethod::Zstd, run_tool(dir, "zstd -c -q -3", in)), in);
}

// Each compress call appends a complete frame with its own header, so the decoder must go on after
// the first frame ends rather than stop there or report trailing bytes.
TEST(CompressionTest, ConcatenatedFramesDecodeAsOneStream) {
  Bytes a = sample(3000, 11), b = sample(4000, 12);
  Bytes ab = a;
  ab.insert(ab.end(), b.begin(), b.end());
  for (auto m : {CompressMethod::Lz4Frame, CompressMethod::Zstd, CompressMethod::SnappyFrame}) {
    Bytes blob;
    ASSERT_TRUE(compress(m, 0, a, blob).has_value());
    ASSERT_TRUE(compress(m, 0, b, blob).has_value());
    EXPECT_EQ(*unpacked(m, blob), ab) << int(m);
  }
}

TEST(CompressionTest, ZstdLevelIsCappedAndZeroIsTheDefault) {
  Bytes in = sample(50000, 4);
  EXPECT_EQ(packed(CompressMethod::Zstd, in, 200), packed(CompressMethod::Zstd, in, 22));
  EXPECT_EQ(packed(CompressMethod::Zstd, in, 0), packed(CompressMethod::Zstd, in, 3));
  // Without this check an implementation that ignored the level altogether would pass the two
  // lines above.
  EXPECT_NE(packed(CompressMethod::Zstd, in, 1), packed(CompressMethod::Zstd, in, 19));
}

TEST(CompressionTest, Lz4FrameHeaderCarriesTheChosenSettings) {
  Bytes blob = packed(CompressMethod::Lz4Frame, sample(1000));
  // Seven bytes are the shortest LZ4 frame header: four of magic number, FLG, BD and a header
  // checksum.
  ASSERT_GE(blob.size(), 7u);
  EXPECT_EQ(Bytes(blob.begin(), blob.begin() + 4), (Bytes{0x04, 0x22, 0x4D, 0x18}));
  // FLG: version 01, linked blocks, no block checksum, no content size, content checksum on.
  EXPECT_EQ(blob[4], 0x44);
  // BD: 64 KiB maximum block size.
  EXPECT_EQ(blob[5], 0x40);
}

TEST(CompressionTest, Lz4BlockFormat) {
  // The first zero is the length, the second an LZ4 token with no literals and no match, so even
  // empty input needs a block.
  EXPECT_EQ(packed(CompressMethod::Lz4Block, {}), (Bytes{0x00, 0x00}));
  EXPECT_EQ(*unpacked(CompressMethod::Lz4Block, {0x00, 0x00}), Bytes{});
  // Length 5, one literal run "hello".
  EXPECT_EQ(*unpacked(CompressMethod::Lz4Block, {0x05, 0x50, 'h', 'e', 'l', 'l', 'o'}), bytes_of("hello"));
  Bytes in = sample(70000);
  Bytes blob = packed(CompressMethod::Lz4Block, in);
  // 70000 is 4 x 16384 + 34 x 128 + 112. The low group comes first, and all but the last carry the
  // 0x80 bit: 0x70 becomes 0xF0, 0x22 becomes 0xA2, and 4 stays.
  EXPECT_EQ(Bytes(blob.begin(), blob.begin() + 3), (Bytes{0xF0, 0xA2, 0x04}));  // LEB128 of 70000
}

// Code 4's block is the library's own one-shot block, byte for byte (stored blocks compare equal after a
// rewrite), whatever the thread compressed before and whether the block goes through a scratch buffer or
// straight into the output (inputs of more than about 1 MiB).
TEST(CompressionTest, Lz4BlockIsTheLibrarysOneShotBlock) {
  // Returns the bare block without a length. The buffer has the worst-case size, so the library
  // call has room for any of these inputs, and even an empty one yields a byte.
  auto reference = [](const Bytes& in) {
    Bytes block(size_t(LZ4_compressBound(int(in.size()))));
    int n = LZ4_compress_default(reinterpret_cast<const char*>(in.data()), reinterpret_cast<char*>(block.data()),
                                 int(in.size()), int(block.size()));
    EXPECT_GT(n, 0);
    block.resize(size_t(n));
    return block;
  };
  // Large before small, so that a small block is written over a longer one's bytes.
  const Bytes inputs[] = {sample(1'500'000, 4), sample(70000, 5), bytes_of("a"), {},
                          sample(4096, 6),      Bytes(5000, 0x33)};
  for (const Bytes& in : inputs) {
    SCOPED_TRACE(in.size());
    // The marker byte shows that the block is appended on both the scratch-buffer path and the
    // direct one.
    Bytes out = {0xAB};
    ASSERT_TRUE(compress(CompressMethod::Lz4Block, 0, in, out).has_value());
    Bytes expected = {0xAB};
    write_varint(in.size(), expected);
    Bytes block = reference(in);
    expected.insert(expected.end(), block.begin(), block.end());
    EXPECT_EQ(out, expected);
  }
}

TEST(CompressionTest, Lz4BlockRejectsLengthsItsBlockCannotProduce) {
  struct Case {
    const char* what;
    Bytes blob;
  };
  // Token 0x50 means five literals and no match, so this block decodes to exactly 5 bytes and only
  // the length 5 fits it.
  Bytes hello_block = {0x50, 'h', 'e', 'l', 'l', 'o'};
  auto with_len = [&](Bytes len) {
    len.insert(len.end(), hello_block.begin(), hello_block.end());
    return len;
  };
  // The block has 6 bytes, so the largest length accepted for it is 255 x 6 + 16 = 1546, while FF
  // FF FF FF 0F declares 4294967295. Ten 7-bit groups are enough for 64 bits, which makes an
  // eleventh length byte an error.
  const Case cases[] = {
      {"nothing after the length", {0x05}},
      {"no length at all", {}},
      {"unterminated length", {0x80, 0x80}},
      {"eleven length bytes", Bytes{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}},
      {"declares more than 255 x len + 16", with_len({0xFF, 0xFF, 0xFF, 0xFF, 0x0F})},
      {"declares 2^63", with_len({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01})},
      {"declares fewer bytes than the block holds", with_len({0x04})},
      {"declares more bytes than the block holds", with_len({0x06})},
      {"literal run past the input", {0x05, 0x50, 'h', 'e'}},
      {"match offset before the start", {0x08, 0x10, 'a', 0x05, 0x00}},
  };
  for (const auto& c : cases) {
    Bytes out = {0xAB};
    auto r = decompress(CompressMethod::Lz4Block, c.blob, out);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().kind, IoError::Kind::InvalidData) << c.what;
    // Code 4 takes back or withholds its output on failure, so the marker must be the only byte
    // left.
    EXPECT_EQ(out, Bytes{0xAB}) << c.what;
  }
  Bytes out;
  EXPECT_EQ(decompress(CompressMethod::Lz4Block, Bytes{0x80}, out).error().text,
            "CompactIntError: reach unexpected end when read varint");
}

TEST(CompressionTest, SnappyFramingVectors) {
  // CRC-32C check value.
  EXPECT_EQ(crc32c(bytes_of("123456789")), 0xE3069283u);
  // The identifier is itself a chunk: type 0xFF, the length 6 in three little-endian bytes, then
  // six fixed characters.
  const Bytes id = {0xFF, 0x06, 0x00, 0x00, 's', 'N', 'a', 'P', 'p', 'Y'};
  auto stream = [&](Bytes chunks) {
    Bytes s = id;
    s.insert(s.end(), chunks.begin(), chunks.end());
    return s;
  };
  // An uncompressed chunk "abcde" with its masked CRC-32C.
  EXPECT_EQ(*unpacked(CompressMethod::SnappyFrame,
                      stream({0x01, 0x09, 0x00, 0x00, 0x79, 0x73, 0xB2, 0x4F, 'a', 'b', 'c', 'd', 'e'})),
            bytes_of("abcde"));
  // A compressed chunk: "abc" as a literal, then a copy of 9 bytes at offset 3.
  Bytes abc4 = stream({0x00, 0x0B, 0x00, 0x00, 0x00, 0x0D, 0x65, 0x46, 0x0C, 0x08, 'a', 'b', 'c', 0x15, 0x03});
  // The chunk length 11 covers 4 checksum bytes and 7 of Snappy data. There 0x0C declares 12
  // bytes, 0x08 is a literal of 3, and 0x15 with 0x03 copies 9 bytes from offset 3. The copy
  // overlaps its own output, which repeats "abc" three more times.
  EXPECT_EQ(*unpacked(CompressMethod::SnappyFrame, abc4), bytes_of("abcabcabcabc"));
  // Padding and skippable chunks are skipped; a stream may repeat its identifier.
  Bytes skipping = stream({0xFE, 0x02, 0x00, 0x00, 0x00, 0x00, 0x80, 0x01, 0x00, 0x00, 0x42});
  // abc4 begins with its own identifier, so this stream has a second one in the middle.
  skipping.insert(skipping.end(), abc4.begin(), abc4.end());
  EXPECT_EQ(*unpacked(CompressMethod::SnappyFrame, skipping), bytes_of("abcabcabcabc"));
  // An identifier alone is a valid empty stream, unlike a blob of no bytes, which
  // SnappyFramingErrors expects to fail.
  EXPECT_EQ(*unpacked(CompressMethod::SnappyFrame, id), Bytes{});

  // What we write: the identifier, then chunks of at most 64 KiB; data that does not shrink is stored.
  EXPECT_EQ(packed(CompressMethod::SnappyFrame, {}), id);
  EXPECT_EQ(packed(CompressMethod::SnappyFrame, bytes_of("abcde")),
            stream({0x01, 0x09, 0x00, 0x00, 0x79, 0x73, 0xB2, 0x4F, 'a', 'b', 'c', 'd', 'e'}));
  Bytes big = packed(CompressMethod::SnappyFrame, Bytes(65537, 'x'));
  // Bytes 0 to 9 are the identifier and byte 10 is the chunk type, so the 24-bit little-endian
  // length lies at 11 to 13.
  size_t first_len = big[11] | big[12] << 8 | big[13] << 16;
  EXPECT_EQ(big[10], 0x00);
  size_t second = 10 + 4 + first_len;
  // Keeps the index below in range and requires at least one data byte after the second chunk's
  // header and checksum.
  ASSERT_LT(second + 8, big.size());
  EXPECT_EQ(big[second], 0x01);  // the one-byte tail does not shrink
  // The second chunk is 4 bytes of header, 4 of checksum and the single 'x'.
  EXPECT_EQ(big.size(), second + 4 + 4 + 1);
}

TEST(CompressionTest, SnappyFramingErrors) {
  const Bytes id = {0xFF, 0x06, 0x00, 0x00, 's', 'N', 'a', 'P', 'p', 'Y'};
  auto stream = [&](Bytes chunks) {
    Bytes s = id;
    s.insert(s.end(), chunks.begin(), chunks.end());
    return s;
  };
  struct Case {
    const char* what;
    Bytes blob;
  };
  // The bad checksum differs from the valid "abcde" vector only in its last byte, 0x4E for 0x4F.
  // Chunk types 0x02 to 0x7F must be rejected, whereas those from 0x80 may be skipped. The corrupt
  // chunk promises a 3-byte literal but holds only 'a'.
  const Case cases[] = {
      {"empty", {}},
      {"no identifier", {0x01, 0x05, 0x00, 0x00, 0x79, 0x73, 0xB2, 0x4F, 'a'}},
      {"bad identifier", {0xFF, 0x06, 0x00, 0x00, 's', 'N', 'a', 'P', 'p', 'y'}},
      {"checksum mismatch", stream({0x01, 0x09, 0x00, 0x00, 0x79, 0x73, 0xB2, 0x4E, 'a', 'b', 'c', 'd', 'e'})},
      {"reserved unskippable chunk", stream({0x02, 0x00, 0x00, 0x00})},
      {"truncated header", stream({0x01, 0x09})},
      {"truncated chunk", stream({0x01, 0x09, 0x00, 0x00, 0x79, 0x73})},
      {"chunk shorter than its checksum", stream({0x01, 0x02, 0x00, 0x00, 0x79, 0x73})},
      {"corrupt compressed chunk", stream({0x00, 0x07, 0x00, 0x00, 0, 0, 0, 0, 0x0C, 0x08, 'a'})},
      {"oversized uncompressed chunk",
       [] {
         // The length bytes 05 00 01 are 65541: 4 for the checksum and 65537 of data, one more
         // than a chunk may hold.
         Bytes s = {0xFF, 0x06, 0x00, 0x00, 's', 'N', 'a', 'P', 'p', 'Y', 0x01, 0x05, 0x00, 0x01};
         // All the declared bytes are supplied, so the chunk cannot be turned down merely as
         // truncated.
         s.resize(s.size() + 0x010005, 0);
         return s;
       }()},
  };
  for (const auto& c : cases) {
    auto r = unpacked(CompressMethod::SnappyFrame, c.blob);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().kind, IoError::Kind::InvalidData) << c.what;
  }
}

TEST(CompressionTest, CorruptAndTruncatedStreamsFail) {
  Bytes in = sample(20000, 9);
  // Stored is left out because any prefix of a stored blob is itself a valid blob.
  for (auto m : {CompressMethod::Deflate, CompressMethod::Lz4Frame, CompressMethod::SnappyFrame,
                 CompressMethod::Lz4Block, CompressMethod::Zstd}) {
    Bytes blob = packed(m, in);
    // The cuts leave a single byte, half the blob, and everything but the last byte, which can hit
    // a trailing checksum or end marker.
    for (size_t cut : {size_t{1}, blob.size() / 2, blob.size() - 1}) {
      Bytes truncated(blob.begin(), blob.begin() + static_cast<ptrdiff_t>(cut));
      EXPECT_FALSE(unpacked(m, truncated).has_value()) << int(m) << " cut " << cut;
    }
  }
  // Checksummed formats notice a flipped bit in the payload (zstd frames carry no checksum by default).
  for (auto m : {CompressMethod::Lz4Frame, CompressMethod::SnappyFrame}) {
    Bytes blob = packed(m, in);
    blob[blob.size() / 2] ^= 0x10;
    EXPECT_FALSE(unpacked(m, blob).has_value()) << int(m);
  }
  // The low three bits of 0xFF announce a final block of the reserved type 3. Deflate reports
  // InvalidInput here, not the InvalidData of the Snappy and LZ4 block tests.
  auto bad = unpacked(CompressMethod::Deflate, {0xFF, 0xFF, 0xFF});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, IoError::Kind::InvalidInput);
  EXPECT_EQ(bad.error().text, "corrupt deflate stream");
}

// A bound on the decoded size holds for every code: a blob that decodes to more fails with TooLarge after
// appending little more than the bound, also when it is a tiny blob of a huge run of zeros.
TEST(CompressionTest, DecodedSizeBoundHoldsForEveryCode) {
  const Bytes data = sample(100'000);
  const Bytes zeros(4 << 20, 0);
  for (CompressMethod m : kAll) {
    SCOPED_TRACE(static_cast<int>(m));
    Bytes blob = packed(m, data);
    // With the byte already present `out` ends at 100001 bytes under a limit of 100000, so the
    // limit counts only what the call appends.
    Bytes out{7};
    ASSERT_TRUE(decompress(m, blob, out, data.size()).has_value());
    EXPECT_EQ(out.size(), data.size() + 1);

    for (size_t limit : {data.size() - 1, size_t{0}, size_t{4096}}) {
      // A failed call may leave decoded bytes behind, which would distort the size check of the
      // next limit.
      out.clear();
      auto r = decompress(m, blob, out, limit);
      ASSERT_FALSE(r.has_value()) << limit;
      EXPECT_EQ(r.error().kind, IoError::Kind::TooLarge);
      EXPECT_EQ(r.error().text, "decompressed data over " + std::to_string(limit) + " bytes");
      // A Snappy frame checks whole chunks of up to 64 KiB before it decodes them.
      EXPECT_LE(out.size(), limit + 1 + (m == CompressMethod::SnappyFrame ? 65536 : 0));
    }

    Bytes bomb = packed(m, zeros);
    out.clear();
    EXPECT_EQ(decompress(m, bomb, out, 1000).error().kind, IoError::Kind::TooLarge);
    // No extra 64 KiB is granted to Snappy this time: for the zeros every code must stop within
    // limit + 1 bytes.
    EXPECT_LE(out.size(), 1001u);
  }
}

}  // namespace
}  // namespace klib
