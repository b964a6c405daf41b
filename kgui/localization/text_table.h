#pragma once

// A stored text table: the texts of several languages, keyed by id, as the program embeds them.
//
// Stored form: a u32 little-endian size, then one LZ4 block that decompresses to exactly that many bytes.
// Decompressed, all integers little-endian: the text blob (u64 length + UTF-8 bytes, every piece of every
// language back to back), the language count (u64), and per language its tag (u64 length + bytes) and its
// `LcTplLangData`: the blob offset where its texts begin (u32), the byte length of every piece in text order,
// the id of every text and the piece count of every text (each a u64 count + u32 values). Text j of a language
// is the next `piece_counts[j]` pieces from where text j - 1 ended.
//
// tools/text_tables/gen_text_table builds these tables from one source file per language.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace kgui {

struct LcTplLangData {
  uint32_t offset = 0;
  std::vector<uint32_t> piece_lens;
  std::vector<uint32_t> ids;
  std::vector<uint32_t> piece_counts;
};

struct TextTable {
  std::string blob;
  std::vector<std::string> tags;
  std::vector<LcTplLangData> languages;  // beside `tags`

  // Decompresses and decodes a stored table; the error names what is wrong. Only the framing is checked here:
  // pieces that lie outside the blob are found when the texts are read.
  static std::expected<TextTable, std::string> decode(std::span<const uint8_t> stored);
};

}  // namespace kgui
