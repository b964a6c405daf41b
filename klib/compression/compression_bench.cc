// Each compression code through klib against the library call it wraps, on the same data: the difference is
// the wrapper's overhead (framing, checksums, growing the output, contexts).

#include <lz4.h>
#include <lz4frame.h>
#include <snappy.h>
#include <zlib.h>
#include <zstd.h>

#include <cstring>
#include <map>

#include <benchmark/benchmark.h>

#include "klib/compression/compression.h"
#include "klib/testing/compressible_data.h"

namespace klib {
namespace {

using Bytes = std::vector<uint8_t>;

// The first call for a size builds the data and later calls return the same vector, so runs of one
// size share their input. The reference stays valid because std::map does not move its nodes on
// insertion. The benchmarks call this before their timing loop, which keeps the data generation
// out of the measurement.
const Bytes& sample(size_t n) {
  static std::map<size_t, Bytes> cache;
  Bytes& out = cache[n];
  if (out.empty()) out = compressible_test_data(n);
  return out;
}

// The levels the raw calls below use: deflate 6, zstd 3, LZ4 frame at its default fast mode.
uint8_t level_of(CompressMethod m) { return m == CompressMethod::Deflate ? 6 : m == CompressMethod::Zstd ? 3 : 0; }

// --- the raw library calls -------------------------------------------------------------------------------

Bytes raw_compress(CompressMethod m, const Bytes& src) {
  Bytes out;
  switch (m) {
    case CompressMethod::Stored: out = src; break;
    case CompressMethod::Deflate: {
      z_stream zs{};
      // Negative window bits select raw deflate, without zlib header or trailer; raw_decompress
      // must pass the same value.
      deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
      // The bound depends on the stream's settings, so it is taken after deflateInit2. With that
      // much room a single Z_FINISH call can consume the whole input.
      out.resize(deflateBound(&zs, src.size()));
      zs.next_in = const_cast<Bytef*>(src.data());
      zs.avail_in = static_cast<uInt>(src.size());
      zs.next_out = out.data();
      zs.avail_out = static_cast<uInt>(out.size());
      deflate(&zs, Z_FINISH);
      out.resize(zs.total_out);
      deflateEnd(&zs);
      break;
    }
    case CompressMethod::Lz4Frame: {
      LZ4F_preferences_t prefs{};
      // klib's frames have the content checksum on too; leaving it off here would charge the
      // hashing to the wrapper.
      prefs.frameInfo.contentChecksumFlag = LZ4F_contentChecksumEnabled;
      out.resize(LZ4F_compressFrameBound(src.size(), &prefs));
      out.resize(LZ4F_compressFrame(out.data(), out.size(), src.data(), src.size(), &prefs));
      break;
    }
    case CompressMethod::SnappyFrame: {
      // This is a bare Snappy block with neither chunk headers nor CRC-32C, so the difference from
      // klib includes the cost of the framing.
      out.resize(snappy::MaxCompressedLength(src.size()));
      size_t n = 0;
      snappy::RawCompress(reinterpret_cast<const char*>(src.data()), src.size(), reinterpret_cast<char*>(out.data()),
                          &n);
      out.resize(n);
      break;
    }
    case CompressMethod::Lz4Block: {
      // The bare block has no length in front, whereas klib's code 4 begins with a varint of the
      // decoded size.
      out.resize(LZ4_compressBound(static_cast<int>(src.size())));
      out.resize(LZ4_compress_default(reinterpret_cast<const char*>(src.data()), reinterpret_cast<char*>(out.data()),
                                      static_cast<int>(src.size()), static_cast<int>(out.size())));
      break;
    }
    case CompressMethod::Zstd:
      out.resize(ZSTD_compressBound(src.size()));
      out.resize(ZSTD_compress(out.data(), out.size(), src.data(), src.size(), 3));
      break;
  }
  return out;
}

// `out` must already have the decoded size: these calls write into it and do not resize it. `blob`
// must come from raw_compress, because the Snappy and LZ4 block forms here differ from klib's.
void raw_decompress(CompressMethod m, const Bytes& blob, Bytes& out) {
  switch (m) {
    case CompressMethod::Stored: std::memcpy(out.data(), blob.data(), blob.size()); break;
    case CompressMethod::Deflate: {
      z_stream zs{};
      inflateInit2(&zs, -MAX_WBITS);
      zs.next_in = const_cast<Bytef*>(blob.data());
      zs.avail_in = static_cast<uInt>(blob.size());
      zs.next_out = out.data();
      zs.avail_out = static_cast<uInt>(out.size());
      inflate(&zs, Z_FINISH);
      inflateEnd(&zs);
      break;
    }
    case CompressMethod::Lz4Frame: {
      LZ4F_dctx* ctx;
      LZ4F_createDecompressionContext(&ctx, LZ4F_VERSION);
      size_t dst = out.size(), src = blob.size();
      LZ4F_decompress(ctx, out.data(), &dst, blob.data(), &src, nullptr);
      LZ4F_freeDecompressionContext(ctx);
      break;
    }
    case CompressMethod::SnappyFrame:
      // RawUncompress takes no output capacity; it writes as many bytes as the blob declares, so
      // `out` has to be at least that long.
      snappy::RawUncompress(reinterpret_cast<const char*>(blob.data()), blob.size(),
                            reinterpret_cast<char*>(out.data()));
      break;
    case CompressMethod::Lz4Block:
      LZ4_decompress_safe(reinterpret_cast<const char*>(blob.data()), reinterpret_cast<char*>(out.data()),
                          static_cast<int>(blob.size()), static_cast<int>(out.size()));
      break;
    case CompressMethod::Zstd: ZSTD_decompress(out.data(), out.size(), blob.data(), blob.size()); break;
  }
}

// --- benchmarks: args are (code, input size) ---------------------------------------------------------------

void BM_KlibCompress(benchmark::State& state) {
  auto m = static_cast<CompressMethod>(state.range(0));
  const Bytes& src = sample(static_cast<size_t>(state.range(1)));
  Bytes out;
  for (auto _ : state) {
    // compress appends, so without clear the blobs would pile up. The capacity survives, and
    // iterations after the first mostly avoid reallocating.
    out.clear();
    (void)compress(m, level_of(m), src, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
  state.counters["ratio"] = static_cast<double>(out.size()) / static_cast<double>(src.size());
}

void BM_RawCompress(benchmark::State& state) {
  auto m = static_cast<CompressMethod>(state.range(0));
  const Bytes& src = sample(static_cast<size_t>(state.range(1)));
  Bytes out;
  for (auto _ : state) {
    // Each iteration builds a new vector here, while BM_KlibCompress reuses one; that allocation
    // is part of the raw time.
    out = raw_compress(m, src);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
  state.counters["ratio"] = static_cast<double>(out.size()) / static_cast<double>(src.size());
}

void BM_KlibDecompress(benchmark::State& state) {
  auto m = static_cast<CompressMethod>(state.range(0));
  const Bytes& src = sample(static_cast<size_t>(state.range(1)));
  Bytes blob;
  (void)compress(m, level_of(m), src, blob);
  Bytes out;
  for (auto _ : state) {
    out.clear();
    (void)decompress(m, blob, out);
    benchmark::DoNotOptimize(out.data());
  }
  // Throughput counts decoded bytes, not blob bytes, so codes with different ratios can be
  // compared.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}

void BM_RawDecompress(benchmark::State& state) {
  auto m = static_cast<CompressMethod>(state.range(0));
  const Bytes& src = sample(static_cast<size_t>(state.range(1)));
  Bytes blob = raw_compress(m, src);
  // Sized once before timing, as raw_decompress requires, so the raw time contains no growing of
  // the output.
  Bytes out(src.size());
  for (auto _ : state) {
    raw_decompress(m, blob, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}

void CodesAndSizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"code", "size"});
  // Codes 0 to 5 at 4 KiB and 1 MiB give 12 runs per benchmark. A new code is measured only if
  // this bound is raised.
  for (int code = 0; code <= 5; ++code) {
    for (int size : {4 << 10, 1 << 20}) b->Args({code, size});
  }
}

BENCHMARK(BM_KlibCompress)->Apply(CodesAndSizes);
BENCHMARK(BM_RawCompress)->Apply(CodesAndSizes);
BENCHMARK(BM_KlibDecompress)->Apply(CodesAndSizes);
BENCHMARK(BM_RawDecompress)->Apply(CodesAndSizes);

}  // namespace
}  // namespace klib
