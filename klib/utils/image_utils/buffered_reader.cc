/*
 * Serves small reads from a block taken from the inner reader, and gathers a whole stream into a
 * vector. The bytes still waiting are buf_[begin_, end_); when the two are equal the next read
 * refills, and seek() empties the range so that no stale bytes are served.
 */
#include "klib/utils/image_utils/buffered_reader.h"

#include <algorithm>
#include <cstring>

#include "klib/utils/image_utils/raster.h"

namespace klib {

ImageResult<size_t> BufferedReader::read(std::span<uint8_t> buf) {
  if (begin_ == end_) {
    if (buf.size() >= kCapacity) return inner_->read(buf);
    auto n = inner_->read(buf_);
    if (!n) return n;
    begin_ = 0;
    end_ = *n;
  }
  size_t n = std::min(buf.size(), end_ - begin_);
  std::memcpy(buf.data(), buf_.data() + begin_, n);
  begin_ += n;
  return n;
}

ImageResult<void> BufferedReader::seek(uint64_t pos) {
  begin_ = end_ = 0;
  return inner_->seek(pos);
}

ImageResult<std::vector<uint8_t>> read_to_end(ImageReader& reader, uint64_t limit) {
  std::vector<uint8_t> out;
  size_t filled = 0;
  for (;;) {
    if (filled == out.size()) {
      if (out.size() >= limit) {
        // Full up to the limit: one more byte means the data is too large.
        uint8_t probe;
        auto n = reader.read({&probe, 1});
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        return std::unexpected(memory_limit_error());
      }
      // Doubles but never passes `limit`: with a limit of 20000 the sizes go 8192, 16384, 20000,
      // and then the probe decides.
      out.resize(std::min<uint64_t>(std::max<size_t>(out.size() * 2, BufferedReader::kCapacity), limit));
    }
    auto n = reader.read(std::span(out).subspan(filled));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    filled += *n;
  }
  out.resize(filled);
  return out;
}

}  // namespace klib
