/*
 * Encodes RGBA pixels as a PNG in memory, preferring speed to size. The rows are filtered, the
 * result is compressed into one zlib stream, and that stream is split over IDAT chunks between the
 * header and end chunks. If compression makes the data larger than plain storage would, a stored
 * stream replaces it. Failures come back as an ImageError in the result.
 */
#include "klib/tools/image_tools.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace klib {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// PNG limits a chunk's length to 2^31 - 1 bytes.
constexpr size_t kMaxChunk = 0x7FFFFFFF;
// A stored deflate block holds its length in 16 bits.
constexpr size_t kMaxStoredBlock = 65535;
constexpr uint8_t kFilterSub = 1;

ImageError encode_error(const std::string& detail) { return ImageError{"PNG encoding failed: " + detail}; }

// Big-endian, as both PNG fields and the zlib checksum require.
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  out.insert(out.end(), {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                         static_cast<uint8_t>(v)});
}

void put_chunk(std::vector<uint8_t>& out, const char type[4], std::span<const uint8_t> data) {
  put_u32(out, static_cast<uint32_t>(data.size()));
  // The CRC covers the type and the data but not the length, so it starts here.
  size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put_u32(out, static_cast<uint32_t>(crc32_z(0, out.data() + start, out.size() - start)));
}

// Every row as filter type Sub: each byte minus the byte one pixel to its left.
std::vector<uint8_t> filter_rows(uint32_t width, uint32_t height, std::span<const uint8_t> pixels) {
  size_t stride = size_t{width} * 4;
  std::vector<uint8_t> out(height * (stride + 1));
  for (size_t y = 0; y < height; ++y) {
    const uint8_t* src = pixels.data() + y * stride;
    uint8_t* dst = out.data() + y * (stride + 1);
    dst[0] = kFilterSub;
    // The first pixel has no left neighbour and is kept as it is.
    std::memcpy(dst + 1, src, 4);
    // Subtracts the source bytes, not the filtered ones, and wraps modulo 256: 3 after 250 gives
    // 9.
    for (size_t i = 4; i < stride; ++i) dst[1 + i] = static_cast<uint8_t>(src[i] - src[i - 4]);
  }
  return out;
}

// The same data as a zlib stream of stored (uncompressed) deflate blocks.
std::vector<uint8_t> zlib_stored(std::span<const uint8_t> data) {
  std::vector<uint8_t> out = {0x78, 0x01};
  size_t pos = 0;
  // Runs at least once, since even empty data needs a final block.
  do {
    size_t len = std::min(kMaxStoredBlock, data.size() - pos);
    bool last = pos + len == data.size();
    // Block header: the final flag, then the length and its complement, low byte first. 70000
    // bytes become blocks of 65535 and 4465.
    out.insert(out.end(),
               {static_cast<uint8_t>(last ? 1 : 0), static_cast<uint8_t>(len), static_cast<uint8_t>(len >> 8),
                static_cast<uint8_t>(~len), static_cast<uint8_t>(~len >> 8)});
    out.insert(out.end(), data.begin() + pos, data.begin() + pos + len);
    pos += len;
  } while (pos < data.size());
  put_u32(out, static_cast<uint32_t>(adler32_z(1, data.data(), data.size())));
  return out;
}

size_t zlib_stored_size(size_t n) {
  // Must match what `zlib_stored` writes: 2 header bytes, 5 per block and a 4-byte checksum. For n
  // = 70000 that is 2 + 70000 + 10 + 4 = 70016.
  return 2 + n + 5 * std::max<size_t>(1, (n + kMaxStoredBlock - 1) / kMaxStoredBlock) + 4;
}

// A zlib stream at the fastest setting, never longer than the stored form.
ImageResult<std::vector<uint8_t>> zlib_fast(std::span<const uint8_t> data) {
  z_stream z{};
  if (deflateInit(&z, Z_BEST_SPEED) != Z_OK) return std::unexpected(encode_error("deflate setup failed"));
  std::vector<uint8_t> out(deflateBound(&z, data.size()));
  // zlib counts in 32 bits: feed both sides in steps.
  constexpr size_t kStep = size_t{1} << 30;
  size_t in_pos = 0;
  int rc;
  do {
    // Both counters start at 0, so the first pass sets up input and output; later passes refill
    // whichever side has run out.
    if (z.avail_in == 0) {
      z.next_in = const_cast<Bytef*>(data.data() + in_pos);
      z.avail_in = static_cast<uInt>(std::min(kStep, data.size() - in_pos));
      in_pos += z.avail_in;
    }
    if (z.avail_out == 0) {
      z.next_out = out.data() + z.total_out;
      z.avail_out = static_cast<uInt>(std::min(kStep, out.size() - z.total_out));
    }
    // Z_FINISH may be passed only once the last input has been handed over. Z_OK means there is
    // more to do; any other code ends the loop, and only Z_STREAM_END counts as success.
    rc = deflate(&z, in_pos == data.size() ? Z_FINISH : Z_NO_FLUSH);
  } while (rc == Z_OK);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return std::unexpected(encode_error("deflate failed"));
  if (out.size() > zlib_stored_size(data.size())) return zlib_stored(data);
  return out;
}

}  // namespace

ImageResult<std::vector<uint8_t>> encode_rgba_png(uint32_t width, std::span<const uint8_t> pixels) {
  if (width == 0) return std::unexpected(encode_error("image width is zero"));
  // The division rounds down and the cast may drop high bits; the 64-bit comparison below catches
  // both. With width 2, 20 bytes give height 2, but 16 != 20, so the buffer is rejected.
  auto height = static_cast<uint32_t>(pixels.size() / 4 / width);
  if (height == 0) return std::unexpected(encode_error("image height is zero"));
  if (pixels.size() != uint64_t{width} * 4 * height) {
    return std::unexpected(
        encode_error(fmt::format("a buffer of {} bytes is not a whole number of {}-pixel rows", pixels.size(), width)));
  }
  auto filtered = filter_rows(width, height, pixels);
  auto stream = zlib_fast(filtered);
  if (!stream) return std::unexpected(stream.error());

  std::vector<uint8_t> out(std::begin(kSignature), std::end(kSignature));
  // 25 bytes for IHDR (13 of data plus 12 of framing), 12 of framing per IDAT, and 12 for the
  // empty IEND.
  out.reserve(out.size() + 25 + stream->size() + 12 * (1 + stream->size() / kMaxChunk) + 12);
  std::vector<uint8_t> ihdr;
  put_u32(ihdr, width);
  put_u32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // depth 8, RGBA, deflate, filter method 0, no interlace
  put_chunk(out, "IHDR", ihdr);
  for (size_t pos = 0; pos < stream->size(); pos += kMaxChunk) {
    put_chunk(out, "IDAT", std::span(*stream).subspan(pos, std::min(kMaxChunk, stream->size() - pos)));
  }
  put_chunk(out, "IEND", {});
  return out;
}

}  // namespace klib
