/*
 * Turns a compressed byte table into the text blob and the index arrays of each language. `decode`
 * reads the size prefix, decompresses the rest into a buffer of that size and passes it to
 * `TableReader`, which consumes it from the front, field by field. A read that would run past the
 * end returns false, and the first failure ends the decoding with an error, so a partly filled
 * table is not returned. The reader only views the buffer, which must outlive it.
 */
#include "kgui/localization/text_table.h"

#include <lz4.h>

#include <climits>
#include <cstring>

namespace kgui {
namespace {

// Reads little-endian fields from the decompressed bytes; every read checks the remaining length.
class TableReader {
 public:
  explicit TableReader(std::string_view bytes) : rest_(bytes) {}
  bool u32(uint32_t& v) { return fixed(v); }
  bool u64(uint64_t& v) { return fixed(v); }
  bool bytes(std::string& out) {
    uint64_t n;
    if (!u64(n) || n > rest_.size()) return false;
    out.assign(rest_.substr(0, n));
    rest_.remove_prefix(n);
    return true;
  }
  bool u32s(std::vector<uint32_t>& out) {
    uint64_t n;
    // Dividing avoids the overflow that `n * 4` could have: with 10 bytes left, n = 3 is refused
    // because 3 > 2. The check also bounds the resize and is why the loop can ignore the results
    // of its reads.
    if (!u64(n) || n > rest_.size() / 4) return false;
    out.resize(n);
    for (uint32_t& v : out) u32(v);
    return true;
  }
  bool at_end() const { return rest_.empty(); }

 private:
  template <class T>
  bool fixed(T& v) {
    if (rest_.size() < sizeof(T)) return false;
    v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<uint8_t>(rest_[i])) << (8 * i);
    rest_.remove_prefix(sizeof(T));
    return true;
  }
  std::string_view rest_;
};

}  // namespace

std::expected<TextTable, std::string> TextTable::decode(std::span<const uint8_t> stored) {
  if (stored.size() < 4) return std::unexpected("text table shorter than its size field");
  uint32_t size = stored[0] | stored[1] << 8 | stored[2] << 16 | static_cast<uint32_t>(stored[3]) << 24;
  // LZ4 takes both lengths as int, so larger ones are refused before the casts below.
  if (size > INT_MAX || stored.size() - 4 > INT_MAX) return std::unexpected("text table too large");
  std::string plain(size, '\0');
  int n = LZ4_decompress_safe(reinterpret_cast<const char*>(stored.data() + 4), plain.data(),
                              static_cast<int>(stored.size() - 4), static_cast<int>(size));
  if (n < 0) return std::unexpected("malformed LZ4 block in text table");
  if (static_cast<uint32_t>(n) != size) {
    return std::unexpected("text table decompressed to " + std::to_string(n) + " bytes, expected " +
                           std::to_string(size));
  }
  TableReader r(plain);
  TextTable table;
  uint64_t count;
  if (!r.bytes(table.blob) || !r.u64(count) || count > size) return std::unexpected("malformed text table header");
  for (uint64_t i = 0; i < count; ++i) {
    std::string tag;
    LcTplLangData lang;
    if (!r.bytes(tag) || !r.u32(lang.offset) || !r.u32s(lang.piece_lens) || !r.u32s(lang.ids) ||
        !r.u32s(lang.piece_counts)) {
      return std::unexpected("malformed text table language " + std::to_string(i));
    }
    table.tags.push_back(std::move(tag));
    table.languages.push_back(std::move(lang));
  }
  if (!r.at_end()) return std::unexpected("trailing bytes in text table");
  return table;
}

}  // namespace kgui
