/*
 * Converts between plain bytes and the Snappy framing format, appending to the caller's vector in
 * both directions. Compression cuts the input into chunks and writes each one's header once its
 * final size is known. Decompression walks the chunks in order, checking lengths and the limit
 * before it grows the output and the checksum after. On an error the failing chunk's bytes are
 * removed, but chunks decoded before it stay in the vector.
 */
#include "klib/compression/snappy_frame.h"

#include <snappy.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "klib/compression/compression.h"
#include "klib/compression/crc32c.h"

namespace klib {
namespace {

constexpr size_t kMaxChunkInput = 65536;
constexpr uint8_t kStreamIdentifier[] = {0xFF, 0x06, 0x00, 0x00, 's', 'N', 'a', 'P', 'p', 'Y'};
constexpr uint8_t kCompressedChunk = 0x00;
constexpr uint8_t kUncompressedChunk = 0x01;
constexpr uint8_t kStreamIdentifierChunk = 0xFF;

void put_u24(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  out[at] = static_cast<uint8_t>(v);
  out[at + 1] = static_cast<uint8_t>(v >> 8);
  out[at + 2] = static_cast<uint8_t>(v >> 16);
}

uint32_t read_u32le(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

std::unexpected<IoError> snappy_error(const char* what) {
  return std::unexpected(IoError{IoError::Kind::InvalidData, std::string("snappy frame: ") + what});
}

}  // namespace

void snappy_frame_compress(std::span<const uint8_t> src, std::vector<uint8_t>& out) {
  out.insert(out.end(), std::begin(kStreamIdentifier), std::end(kStreamIdentifier));
  // Empty input skips the loop, leaving a valid stream of just the identifier.
  for (size_t pos = 0; pos < src.size(); pos += kMaxChunkInput) {
    auto chunk = src.subspan(pos, std::min(kMaxChunkInput, src.size() - pos));
    size_t header = out.size();
    // RawCompress takes no output capacity, so the worst case must be there up front; the resize
    // below trims it. The 8 bytes are type, 3-byte length and 4-byte checksum.
    out.resize(header + 8 + snappy::MaxCompressedLength(chunk.size()));
    size_t packed = 0;
    snappy::RawCompress(reinterpret_cast<const char*>(chunk.data()), chunk.size(),
                        reinterpret_cast<char*>(out.data() + header + 8), &packed);
    // Data that does not shrink by at least 1/8 is stored as it is.
    bool keep_compressed = packed < chunk.size() - chunk.size() / 8;
    // A full chunk of 65536 bytes has the bound 57344: 57343 packed bytes are kept, 57344 are not.
    if (!keep_compressed) {
      packed = chunk.size();
      std::memcpy(out.data() + header + 8, chunk.data(), packed);
    }
    out.resize(header + 8 + packed);
    out[header] = keep_compressed ? kCompressedChunk : kUncompressedChunk;
    // The length counts the checksum but not the 4-byte header: a full uncompressed chunk gives
    // 65540, written as 04 00 01.
    put_u24(out, header + 1, static_cast<uint32_t>(4 + packed));
    uint32_t crc = mask_crc32c(crc32c(chunk));
    for (int i = 0; i < 4; ++i) out[header + 4 + i] = static_cast<uint8_t>(crc >> (8 * i));
  }
}

std::expected<void, IoError> snappy_frame_decompress(std::span<const uint8_t> src, std::vector<uint8_t>& out,
                                                     size_t limit) {
  const size_t call_start = out.size();
  bool seen_identifier = false;
  size_t pos = 0;
  while (pos < src.size()) {
    if (src.size() - pos < 4) return snappy_error("truncated chunk header");
    uint8_t type = src[pos];
    size_t len = src[pos + 1] | src[pos + 2] << 8 | src[pos + 3] << 16;
    pos += 4;
    if (src.size() - pos < len) return snappy_error("truncated chunk");
    auto body = src.subspan(pos, len);
    pos += len;

    if (type == kStreamIdentifierChunk) {
      // The length test comes first so that memcmp never reads past the body.
      if (len != 6 || std::memcmp(body.data(), kStreamIdentifier + 4, 6) != 0) {
        return snappy_error("invalid stream identifier");
      }
      seen_identifier = true;
      continue;
    }
    if (!seen_identifier) return snappy_error("missing stream identifier");
    // Types 0x80 to 0xFE are passed over; 0x02 to 0x7F fail on the next line.
    if (type >= 0x80) continue;  // padding and skippable chunks
    if (type != kCompressedChunk && type != kUncompressedChunk) return snappy_error("unsupported chunk type");
    if (len < 4) return snappy_error("chunk too short");
    uint32_t expected_crc = read_u32le(body.data());
    auto data = body.subspan(4);
    size_t start = out.size();
    // Only bytes appended by this call count. With limit 100 and 90 decoded, 10 more pass and 11
    // fail; the min keeps the subtraction from wrapping.
    auto over_limit = [&](size_t n) { return n > limit - std::min(limit, start - call_start); };
    if (type == kUncompressedChunk) {
      if (data.size() > kMaxChunkInput) return snappy_error("chunk too long");
      if (over_limit(data.size())) return std::unexpected(decompressed_too_large(limit));
      out.insert(out.end(), data.begin(), data.end());
    } else {
      const char* packed = reinterpret_cast<const char*>(data.data());
      size_t n = 0;
      if (!snappy::GetUncompressedLength(packed, data.size(), &n)) return snappy_error("corrupt input");
      // n is only what the input claims, so it is bounded before the resize allocates for it.
      if (n > kMaxChunkInput) return snappy_error("chunk too long");
      if (over_limit(n)) return std::unexpected(decompressed_too_large(limit));
      out.resize(start + n);
      if (!snappy::RawUncompress(packed, data.size(), reinterpret_cast<char*>(out.data() + start))) {
        out.resize(start);
        return snappy_error("corrupt input");
      }
    }
    if (mask_crc32c(crc32c(std::span(out).subspan(start))) != expected_crc) {
      out.resize(start);
      return snappy_error("checksum mismatch");
    }
  }
  // Reached without an identifier only when src is empty, which is therefore an error.
  if (!seen_identifier) return snappy_error("missing stream identifier");
  return {};
}

}  // namespace klib
