// gen_text_table <output> <folder> <tag>...: builds a text table from <folder>/<tag>.txt, languages in the
// order given.
//
// Source files: UTF-8, one text per line: the id in decimal, one space, then the text with "{}" where an
// argument goes (so "Error: {}" is the two pieces "Error: " and ""). An id alone is a text with no piece.
// Empty lines and lines starting with '#' are skipped. en-US must be among the languages: it is the
// reference, and a text whose piece count differs from en-US's text of the same id, or an id en-US lacks, is
// refused, since a caller fills every language's text with the same arguments.
//
// Output: a u32 little-endian size, then one LZ4 block that decompresses to exactly that many bytes: the text
// blob (u64 length + bytes), the language count (u64), and per language its tag (u64 length + bytes), the
// blob offset of its texts (u32), the piece lengths, the ids and the piece counts (each a u64 count + u32s).

#include <lz4.h>
#include <lz4hc.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Text {
  uint32_t id = 0;
  std::vector<std::string> pieces;
};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "gen_text_table: %s\n", message.c_str());
  std::exit(1);
}

std::vector<Text> read_language(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path);
  std::vector<Text> texts;
  std::string line;
  for (int line_no = 1; std::getline(in, line); ++line_no) {
    if (!line.empty() && line.back() == '\r') fail(path + ":" + std::to_string(line_no) + ": CR line end");
    if (line.empty() || line[0] == '#') continue;
    size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
    if (digits == 0 || digits > 9 || (digits < line.size() && line[digits] != ' ')) {
      fail(path + ":" + std::to_string(line_no) + ": expected an id, a space and the text");
    }
    Text t{static_cast<uint32_t>(std::stoul(line.substr(0, digits))), {}};
    if (!texts.empty() && t.id <= texts.back().id) {
      fail(path + ":" + std::to_string(line_no) + ": ids must ascend");
    }
    if (digits < line.size()) {
      std::string_view rest = std::string_view(line).substr(digits + 1);
      for (size_t at; (at = rest.find("{}")) != std::string_view::npos; rest.remove_prefix(at + 2)) {
        t.pieces.emplace_back(rest.substr(0, at));
      }
      t.pieces.emplace_back(rest);
    }
    texts.push_back(std::move(t));
  }
  return texts;
}

void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
void put_u64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
void put_u32s(std::string& out, const std::vector<uint32_t>& values) {
  put_u64(out, values.size());
  for (uint32_t v : values) put_u32(out, v);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) fail("usage: gen_text_table <output> <folder> <tag>...");
  std::vector<std::string> tags(argv + 3, argv + argc);
  std::vector<std::vector<Text>> languages;
  const std::vector<Text>* reference = nullptr;
  for (const std::string& tag : tags) languages.push_back(read_language(std::string(argv[2]) + "/" + tag + ".txt"));
  for (size_t i = 0; i < tags.size(); ++i) {
    if (tags[i] == "en-US") reference = &languages[i];
  }
  if (!reference) fail("en-US is missing");
  std::map<uint32_t, size_t> reference_counts;
  for (const Text& t : *reference) reference_counts[t.id] = t.pieces.size();
  for (size_t i = 0; i < tags.size(); ++i) {
    for (const Text& t : languages[i]) {
      auto it = reference_counts.find(t.id);
      if (it == reference_counts.end()) fail(tags[i] + ": id " + std::to_string(t.id) + " is not in en-US");
      if (it->second != t.pieces.size()) {
        fail(tags[i] + ": id " + std::to_string(t.id) + " has " + std::to_string(t.pieces.size()) +
             " pieces, en-US has " + std::to_string(it->second));
      }
    }
  }

  std::string blob;
  std::string langs;
  put_u64(langs, tags.size());
  for (size_t i = 0; i < tags.size(); ++i) {
    put_u64(langs, tags[i].size());
    langs += tags[i];
    put_u32(langs, static_cast<uint32_t>(blob.size()));
    std::vector<uint32_t> piece_lens, ids, piece_counts;
    for (const Text& t : languages[i]) {
      ids.push_back(t.id);
      piece_counts.push_back(static_cast<uint32_t>(t.pieces.size()));
      for (const std::string& p : t.pieces) {
        piece_lens.push_back(static_cast<uint32_t>(p.size()));
        blob += p;
      }
    }
    put_u32s(langs, piece_lens);
    put_u32s(langs, ids);
    put_u32s(langs, piece_counts);
  }
  std::string plain;
  put_u64(plain, blob.size());
  plain += blob;
  plain += langs;

  std::string out;
  put_u32(out, static_cast<uint32_t>(plain.size()));
  std::string block(LZ4_compressBound(static_cast<int>(plain.size())), '\0');
  int n =
      LZ4_compress_HC(plain.data(), block.data(), static_cast<int>(plain.size()), static_cast<int>(block.size()), 12);
  if (n <= 0) fail("LZ4 compression failed");
  out.append(block.data(), n);
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  if (!file.flush()) fail(std::string("cannot write ") + argv[1]);
  return 0;
}
