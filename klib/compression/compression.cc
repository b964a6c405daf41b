#include "klib/compression/compression.h"

#include <lz4.h>
#include <lz4frame.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "klib/compression/snappy_frame.h"
#include "klib/serialize/cs_serialize_err.h"
#include "klib/utils/compact_int/compact_int.h"

namespace klib {
namespace {

using Result = std::expected<void, IoError>;

std::unexpected<IoError> error(IoError::Kind kind, std::string text) {
  return std::unexpected(IoError{kind, std::move(text)});
}

// Grows `out` by `n` bytes; false when memory runs out.
bool grow(std::vector<uint8_t>& out, size_t n) {
  try {
    out.resize(out.size() + n);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

std::unexpected<IoError> out_of_memory() { return error(IoError::Kind::OutOfMemory, "out of memory"); }

Result append(std::span<const uint8_t> src, std::vector<uint8_t>& out) {
  try {
    out.insert(out.end(), src.begin(), src.end());
    return {};
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  } catch (const std::length_error&) {
    return out_of_memory();
  }
}

// After one call of a streaming frame decoder: the result when decoding is over, none while it goes on. The
// stream is complete when all input is read and the decoder reports the last frame finished; it is cut short
// when all input is read and the decoder, with output room to spare, still wants more.
std::optional<Result> stream_end(const char* codec, bool input_used, bool frame_finished, bool room_left,
                                 bool progressed) {
  if (input_used && frame_finished) return Result{};
  if (input_used && room_left) return error(IoError::Kind::UnexpectedEof, fmt::format("{} stream ends early", codec));
  if (!progressed) return error(IoError::Kind::InvalidData, fmt::format("{} decoder made no progress", codec));
  return std::nullopt;
}

// Streaming decoders write into the free tail of `out`, which grows by at least this much at a time.
constexpr size_t kMinGrowth = 64 * 1024;

// The room a streaming decoder gets next: growth as usual, but never more than one byte past the caller's
// bound on what this call appends (bytes from `start` on), so that passing it shows without a large
// allocation. Callers have checked that the bound is not passed yet.
size_t next_room(const std::vector<uint8_t>& out, size_t start, size_t limit) {
  size_t left = limit - (out.size() - start);
  return left == SIZE_MAX ? std::max(kMinGrowth, out.size() / 2)
                          : std::min(std::max(kMinGrowth, out.size() / 2), left + 1);
}

bool over(const std::vector<uint8_t>& out, size_t start, size_t limit) { return out.size() - start > limit; }

// --- code 1: raw deflate --------------------------------------------------------------------------------

Result deflate_compress(uint8_t level, std::span<const uint8_t> src, std::vector<uint8_t>& out) {
  z_stream zs{};
  if (deflateInit2(&zs, std::min<int>(level, Z_BEST_COMPRESSION), Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return error(IoError::Kind::Other, "deflate init failed");
  }
  std::unique_ptr<z_stream, decltype(&deflateEnd)> guard(&zs, deflateEnd);
  size_t pos = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    size_t in_step = std::min<size_t>(src.size() - pos, UINT_MAX);
    size_t room = std::max<size_t>(deflateBound(&zs, in_step), kMinGrowth);
    if (!grow(out, room)) return out_of_memory();
    zs.next_in = const_cast<Bytef*>(src.data() + pos);
    zs.avail_in = static_cast<uInt>(in_step);
    zs.next_out = out.data() + out.size() - room;
    zs.avail_out = static_cast<uInt>(std::min<size_t>(room, UINT_MAX));
    bool last = pos + in_step == src.size();
    rc = deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_STREAM_ERROR) return error(IoError::Kind::Other, "deflate failed");
    pos += in_step - zs.avail_in;
    out.resize(out.size() - zs.avail_out);
  }
  return {};
}

Result deflate_decompress(std::span<const uint8_t> src, std::vector<uint8_t>& out, size_t limit) {
  z_stream zs{};
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return error(IoError::Kind::Other, "inflate init failed");
  std::unique_ptr<z_stream, decltype(&inflateEnd)> guard(&zs, inflateEnd);
  const size_t start = out.size();
  size_t pos = 0;
  for (;;) {
    size_t room = next_room(out, start, limit);
    if (!grow(out, room)) return out_of_memory();
    size_t in_step = std::min<size_t>(src.size() - pos, UINT_MAX);
    zs.next_in = const_cast<Bytef*>(src.data() + pos);
    zs.avail_in = static_cast<uInt>(in_step);
    zs.next_out = out.data() + out.size() - room;
    zs.avail_out = static_cast<uInt>(std::min<size_t>(room, UINT_MAX));
    int rc = inflate(&zs, Z_NO_FLUSH);
    pos += in_step - zs.avail_in;
    out.resize(out.size() - zs.avail_out);
    if (over(out, start, limit)) return std::unexpected(decompressed_too_large(limit));
    if (rc == Z_STREAM_END) return {};
    if (rc == Z_BUF_ERROR && pos == src.size()) {
      return error(IoError::Kind::UnexpectedEof, "deflate stream ends early");
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) return error(IoError::Kind::InvalidInput, "corrupt deflate stream");
  }
}

// --- code 2: LZ4 frame ----------------------------------------------------------------------------------

std::unexpected<IoError> lz4f_error(size_t code) { return error(IoError::Kind::InvalidData, LZ4F_getErrorName(code)); }

Result lz4_frame_compress(uint8_t level, std::span<const uint8_t> src, std::vector<uint8_t>& out) {
  LZ4F_preferences_t prefs{};
  prefs.frameInfo.blockSizeID = LZ4F_max64KB;
  prefs.frameInfo.blockMode = LZ4F_blockLinked;
  prefs.frameInfo.contentChecksumFlag = LZ4F_contentChecksumEnabled;
  prefs.frameInfo.blockChecksumFlag = LZ4F_noBlockChecksum;
  prefs.frameInfo.frameType = LZ4F_frame;
  prefs.compressionLevel = level;
  LZ4F_cctx* raw = nullptr;
  if (LZ4F_isError(LZ4F_createCompressionContext(&raw, LZ4F_VERSION))) return out_of_memory();
  std::unique_ptr<LZ4F_cctx, decltype(&LZ4F_freeCompressionContext)> ctx(raw, LZ4F_freeCompressionContext);
  // The streaming calls keep the frame's settings as given (the one-shot call switches small inputs to
  // independent blocks).
  size_t start = out.size();
  size_t bound = LZ4F_HEADER_SIZE_MAX + LZ4F_compressBound(src.size(), &prefs);
  if (!grow(out, bound)) return out_of_memory();
  uint8_t* dst = out.data() + start;
  size_t used = 0;
  size_t n = LZ4F_compressBegin(ctx.get(), dst, bound, &prefs);
  if (!LZ4F_isError(n)) {
    used = n;
    n = LZ4F_compressUpdate(ctx.get(), dst + used, bound - used, src.data(), src.size(), nullptr);
  }
  if (!LZ4F_isError(n)) {
    used += n;
    n = LZ4F_compressEnd(ctx.get(), dst + used, bound - used, nullptr);
  }
  if (LZ4F_isError(n)) {
    out.resize(start);
    return lz4f_error(n);
  }
  out.resize(start + used + n);
  return {};
}

Result lz4_frame_decompress(std::span<const uint8_t> src, std::vector<uint8_t>& out, size_t limit) {
  LZ4F_dctx* raw = nullptr;
  if (LZ4F_isError(LZ4F_createDecompressionContext(&raw, LZ4F_VERSION))) return out_of_memory();
  std::unique_ptr<LZ4F_dctx, decltype(&LZ4F_freeDecompressionContext)> ctx(raw, LZ4F_freeDecompressionContext);
  const size_t start = out.size();
  size_t pos = 0;
  for (;;) {
    size_t room = next_room(out, start, limit);
    if (!grow(out, room)) return out_of_memory();
    size_t produced = room;
    size_t consumed = src.size() - pos;
    size_t hint =
        LZ4F_decompress(ctx.get(), out.data() + out.size() - room, &produced, src.data() + pos, &consumed, nullptr);
    out.resize(out.size() - room + produced);
    if (LZ4F_isError(hint)) return lz4f_error(hint);
    if (over(out, start, limit)) return std::unexpected(decompressed_too_large(limit));
    pos += consumed;
    if (auto end = stream_end("LZ4 frame", pos == src.size(), hint == 0, produced<room, consumed + produced> 0)) {
      return *end;
    }
  }
}

// --- code 4: LEB128 length + one LZ4 block ----------------------------------------------------------------

// Blocks whose compress bound is at most this go through the thread's scratch buffer.
constexpr size_t kLz4ScratchMax = size_t{1} << 20;

// This thread's buffer of at least `n` bytes for LZ4 to write a block into, kept between calls and never
// zero-filled; null when memory runs out. Growing the caller's vector by the compress bound instead
// zero-filled the whole bound on every call, about twice the bytes that LZ4 then writes.
uint8_t* lz4_scratch(size_t n) {
  thread_local std::unique_ptr<uint8_t[]> buf;
  thread_local size_t cap = 0;
  if (cap < n) {
    try {
      buf = std::make_unique_for_overwrite<uint8_t[]>(n);
      cap = n;
    } catch (const std::bad_alloc&) {
      buf.reset();
      cap = 0;
      return nullptr;
    }
  }
  return buf.get();
}

Result lz4_block_compress(std::span<const uint8_t> src, std::vector<uint8_t>& out) {
  if (src.size() > LZ4_MAX_INPUT_SIZE) return error(IoError::Kind::InvalidInput, "input too large for an LZ4 block");
  const size_t start = out.size();
  write_varint(src.size(), out);
  const size_t block_at = out.size();
  const int bound = LZ4_compressBound(static_cast<int>(src.size()));
  // Small blocks (the common case) are written into the scratch buffer and appended; larger ones straight
  // into `out`, so that no thread keeps a buffer of the largest blob it ever compressed.
  uint8_t* scratch = static_cast<size_t>(bound) <= kLz4ScratchMax ? lz4_scratch(static_cast<size_t>(bound)) : nullptr;
  if (!scratch && !grow(out, static_cast<size_t>(bound))) {
    out.resize(start);
    return out_of_memory();
  }
  uint8_t* dst = scratch ? scratch : out.data() + block_at;
  int n = LZ4_compress_default(reinterpret_cast<const char*>(src.data()), reinterpret_cast<char*>(dst),
                               static_cast<int>(src.size()), bound);
  if (n <= 0) {
    out.resize(start);
    return error(IoError::Kind::Other, "LZ4 block compression failed");
  }
  if (!scratch) {
    out.resize(block_at + static_cast<size_t>(n));
    return {};
  }
  Result appended = append({scratch, static_cast<size_t>(n)}, out);
  if (!appended) out.resize(start);
  return appended;
}

struct Lz4BlockHead {
  size_t len = 0;                  // the decoded length the blob declares
  std::span<const uint8_t> block;  // the LZ4 block after it
};

// The declared length and the block of a code-4 blob, checked against `limit` and against what the block
// can decode to.
std::expected<Lz4BlockHead, IoError> lz4_block_head(std::span<const uint8_t> src, size_t limit) {
  auto len = read_varint_u64(src);
  if (!len) return error(IoError::Kind::InvalidData, CSSerializeErr::compact_int(len.error()).message());
  auto block = src.subspan(len->len);
  uint64_t n = len->value;
  if (n > limit) return std::unexpected(decompressed_too_large(limit));
  // An LZ4 block expands at most 255 times (plus a short tail); a larger length is a lie.
  if (n > 255 * static_cast<uint64_t>(block.size()) + 16 || n > INT_MAX || block.size() > INT_MAX) {
    return error(IoError::Kind::InvalidData, fmt::format("LZ4 block cannot decode to {} bytes", n));
  }
  return Lz4BlockHead{static_cast<size_t>(n), block};
}

// Decodes the block into dst[0, len). On success every one of those bytes was written; the decoder's
// matches reach back no further than `dst`, so whatever lay there before never shows in the result.
Result lz4_block_decode(const Lz4BlockHead& head, uint8_t* dst) {
  char empty = 0;
  char* to = head.len == 0 ? &empty : reinterpret_cast<char*>(dst);
  int got = LZ4_decompress_safe(reinterpret_cast<const char*>(head.block.data()), to,
                                static_cast<int>(head.block.size()), static_cast<int>(head.len));
  if (got < 0) return error(IoError::Kind::InvalidData, "corrupt LZ4 block");
  if (static_cast<size_t>(got) != head.len) {
    return error(IoError::Kind::InvalidData, fmt::format("LZ4 block decoded to {} bytes, expected {}", got, head.len));
  }
  return {};
}

Result lz4_block_decompress(std::span<const uint8_t> src, std::vector<uint8_t>& out, size_t limit) {
  auto head = lz4_block_head(src, limit);
  if (!head) return std::unexpected(std::move(head.error()));
  size_t start = out.size();
  if (!grow(out, head->len)) return out_of_memory();
  Result r = lz4_block_decode(*head, out.data() + start);
  if (!r) out.resize(start);
  return r;
}

// Code 4 in place of what `out` holds: its bytes are overwritten, only the part past them is zero-filled
// first. The caller clears `out` on failure.
Result lz4_block_decompress_over(std::span<const uint8_t> src, std::vector<uint8_t>& out, size_t limit) {
  auto head = lz4_block_head(src, limit);
  if (!head) return std::unexpected(std::move(head.error()));
  if (out.size() < head->len && !grow(out, head->len - out.size())) return out_of_memory();
  Result r = lz4_block_decode(*head, out.data());
  if (r) out.resize(head->len);
  return r;
}

// --- code 5: zstd ---------------------------------------------------------------------------------------

std::unexpected<IoError> zstd_error(size_t code) { return error(IoError::Kind::InvalidData, ZSTD_getErrorName(code)); }

Result zstd_compress(uint8_t level, std::span<const uint8_t> src, std::vector<uint8_t>& out) {
  constexpr size_t kOutBuffer = 32 * 1024;
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> ctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
  if (!ctx) return out_of_memory();
  size_t rc = ZSTD_CCtx_setParameter(ctx.get(), ZSTD_c_compressionLevel, std::min<int>(level, ZSTD_maxCLevel()));
  if (ZSTD_isError(rc)) return zstd_error(rc);
  ZSTD_inBuffer in{src.data(), src.size(), 0};
  do {
    if (!grow(out, kOutBuffer)) return out_of_memory();
    ZSTD_outBuffer ob{out.data() + out.size() - kOutBuffer, kOutBuffer, 0};
    rc = ZSTD_compressStream2(ctx.get(), &ob, &in, ZSTD_e_end);
    out.resize(out.size() - kOutBuffer + ob.pos);
    if (ZSTD_isError(rc)) return zstd_error(rc);
  } while (rc != 0);
  return {};
}

Result zstd_decompress(std::span<const uint8_t> src, std::vector<uint8_t>& out, size_t limit) {
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> ctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!ctx) return out_of_memory();
  const size_t start = out.size();
  ZSTD_inBuffer in{src.data(), src.size(), 0};
  for (;;) {
    size_t room = next_room(out, start, limit);
    if (!grow(out, room)) return out_of_memory();
    ZSTD_outBuffer ob{out.data() + out.size() - room, room, 0};
    size_t in_before = in.pos;
    size_t hint = ZSTD_decompressStream(ctx.get(), &ob, &in);
    out.resize(out.size() - room + ob.pos);
    if (ZSTD_isError(hint)) return zstd_error(hint);
    if (over(out, start, limit)) return std::unexpected(decompressed_too_large(limit));
    if (auto end = stream_end("zstd", in.pos == in.size, hint == 0, ob.pos<room, in.pos> in_before || ob.pos > 0)) {
      return *end;
    }
  }
}

}  // namespace

Result compress(CompressMethod method, uint8_t level, std::span<const uint8_t> src, std::vector<uint8_t>& out) {
  switch (method) {
    case CompressMethod::Stored: return append(src, out);
    case CompressMethod::Deflate: return deflate_compress(level, src, out);
    case CompressMethod::Lz4Frame: return lz4_frame_compress(level, src, out);
    case CompressMethod::SnappyFrame: try { snappy_frame_compress(src, out);
      } catch (const std::bad_alloc&) {
        return out_of_memory();
      }
      return {};
    case CompressMethod::Lz4Block: return lz4_block_compress(src, out);
    case CompressMethod::Zstd: return zstd_compress(level, src, out);
  }
  return error(IoError::Kind::InvalidInput, "unknown compression method");
}

IoError decompressed_too_large(size_t limit) {
  return IoError{IoError::Kind::TooLarge, fmt::format("decompressed data over {} bytes", limit)};
}

Result decompress(CompressMethod method, std::span<const uint8_t> src, std::vector<uint8_t>& out, size_t limit) {
  switch (method) {
    case CompressMethod::Stored:
      if (src.size() > limit) return std::unexpected(decompressed_too_large(limit));
      return append(src, out);
    case CompressMethod::Deflate: return deflate_decompress(src, out, limit);
    case CompressMethod::Lz4Frame: return lz4_frame_decompress(src, out, limit);
    case CompressMethod::SnappyFrame: return snappy_frame_decompress(src, out, limit);
    case CompressMethod::Lz4Block: return lz4_block_decompress(src, out, limit);
    case CompressMethod::Zstd: return zstd_decompress(src, out, limit);
  }
  return error(IoError::Kind::InvalidInput, "unknown compression method");
}

Result decompress_over(CompressMethod method, std::span<const uint8_t> src, std::vector<uint8_t>& out, size_t limit) {
  Result r;
  if (method == CompressMethod::Lz4Block) {
    r = lz4_block_decompress_over(src, out, limit);
  } else {
    out.clear();
    r = decompress(method, src, out, limit);
  }
  if (!r) out.clear();
  return r;
}

}  // namespace klib
