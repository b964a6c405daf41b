// Builds the text search's Chinese tables from Unicode's Unihan data:
//   the variant table: one group of variant characters per line, the group's representative first;
//   the pronunciation table: a column storage container of (character, toneless pinyin) rows.
//
//   gen_search_tables <Unihan dir> <variant table out> <pronunciation table out>
//
// The Unihan files are read bzip2-compressed, as Debian's unicode-data installs them.

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <numeric>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "klib/utils/sequence_tools/graphemes.h"
#include "tools/column_storage/column_storage_writer.h"

namespace {

using Fields = std::map<std::string, std::string>;  // field name -> value
using Unihan = std::map<char32_t, Fields>;          // code point -> fields

bool read_unihan(const std::string& path, Unihan& out) {
  std::string cmd = "bzcat '" + path + "'";
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return false;
  std::string data;
  char buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) data.append(buf, n);
  if (pclose(f) != 0) return false;
  std::istringstream in(data);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
    if (t1 == std::string::npos || t2 == std::string::npos || line.compare(0, 2, "U+") != 0) continue;
    const auto cp = static_cast<char32_t>(std::stoul(line.substr(2, t1 - 2), nullptr, 16));
    out[cp][line.substr(t1 + 1, t2 - t1 - 1)] = line.substr(t2 + 1);
  }
  return true;
}

std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find(sep, start);
    if (end == std::string_view::npos) end = s.size();
    if (end > start) out.emplace_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

char32_t parse_code_point(std::string_view tok) {  // "U+4E00" or "U+4E00<kSource"
  return static_cast<char32_t>(std::stoul(std::string(tok.substr(2, tok.find('<') - 2)), nullptr, 16));
}

// A pinyin syllable without tone marks: lowercase a-z and ü only.
std::string toneless(const std::string& syllable) {
  UErrorCode st = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(st);
  icu::UnicodeString d = nfd->normalize(icu::UnicodeString::fromUTF8(syllable), st);
  std::string out;
  for (int32_t i = 0; i < d.length(); ++i) {
    const char16_t c = d[i];
    if (c == 0x0308 && !out.empty() && out.back() == 'u') {
      out.pop_back();
      klib::append_utf8(out, U'ü');
    } else if (c >= 'a' && c <= 'z') {
      out.push_back(static_cast<char>(c));
    } else if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    }
    // Tone marks and other combining marks (the circumflex of ê) are dropped.
  }
  return out;
}

// Readings of a character from the modern dictionaries' fields; the historical dictionary's only when
// none of those has one.
std::set<std::string> readings_of(const Fields& f) {
  std::set<std::string> out;
  auto add_listed = [&](const std::string& field) {  // "loc:reading,reading loc:reading"
    auto it = f.find(field);
    if (it == f.end()) return;
    for (const auto& entry : split(it->second, ' ')) {
      const size_t colon = entry.find(':');
      for (const auto& r : split(entry.substr(colon + 1), ',')) out.insert(toneless(r));
    }
  };
  if (auto it = f.find("kMandarin"); it != f.end()) {
    for (const auto& r : split(it->second, ' ')) out.insert(toneless(r));
  }
  add_listed("kTGHZ2013");
  add_listed("kXHC1983");
  if (out.empty()) add_listed("kHanyuPinyin");
  out.erase("");
  return out;
}

struct UnionFind {
  std::map<char32_t, char32_t> parent;
  char32_t find(char32_t x) {
    auto [it, fresh] = parent.emplace(x, x);
    if (it->second == x) return x;
    return it->second = find(it->second);
  }
  void join(char32_t a, char32_t b) { parent[find(a)] = find(b); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <Unihan dir> <variant table out> <pronunciation table out>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  Unihan readings, variants, mappings;
  for (auto [name, into] : {std::pair{"Readings", &readings}, {"Variants", &variants}, {"OtherMappings", &mappings}}) {
    if (!read_unihan(dir + "/Unihan_" + name + ".txt.bz2", *into)) {
      std::fprintf(stderr, "cannot read Unihan_%s.txt.bz2 in %s\n", name, dir.c_str());
      return 1;
    }
  }

  // Characters in the common character sets of mainland China and Taiwan.
  auto common = [&](char32_t c) {
    auto it = mappings.find(c);
    return it != mappings.end() &&
           (it->second.contains("kGB0") || it->second.contains("kBigFive") || it->second.contains("kTGH"));
  };
  auto reading_set = [&](char32_t c) {
    auto it = readings.find(c);
    return it == readings.end() ? std::set<std::string>{} : readings_of(it->second);
  };

  // Variant groups: simplified/traditional pairs, identical shapes and semantic variants.
  UnionFind uf;
  for (const auto& [c, fields] : variants) {
    if (!u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UNIFIED_IDEOGRAPH)) continue;
    for (const char* field : {"kSimplifiedVariant", "kTraditionalVariant", "kZVariant", "kSemanticVariant"}) {
      auto it = fields.find(field);
      if (it == fields.end()) continue;
      for (const auto& tok : split(it->second, ' ')) {
        const char32_t v = parse_code_point(tok);
        if (v != c && u_hasBinaryProperty(static_cast<UChar32>(v), UCHAR_UNIFIED_IDEOGRAPH)) uf.join(c, v);
      }
    }
  }
  std::map<char32_t, std::vector<char32_t>> members;
  for (const auto& [c, p] : uf.parent) members[uf.find(c)].push_back(c);

  // The representative is the member a reader most likely types and the table can pronounce: one with
  // readings, then one of the mainland sets, then the lowest code point.
  auto rank = [&](char32_t c) {
    auto it = mappings.find(c);
    const bool mainland = it != mappings.end() && (it->second.contains("kGB0") || it->second.contains("kTGH"));
    return std::tuple(reading_set(c).empty(), !mainland, c);
  };
  std::vector<std::vector<char32_t>> groups;
  for (auto& [root, g] : members) {
    if (g.size() < 2) continue;
    if (g.size() > 12) {
      std::fprintf(stderr, "variant group of %zu characters at U+%04X\n", g.size(), static_cast<unsigned>(root));
      return 1;
    }
    std::sort(g.begin(), g.end());
    auto rep = std::min_element(g.begin(), g.end(), [&](char32_t a, char32_t b) { return rank(a) < rank(b); });
    std::rotate(g.begin(), rep, rep + 1);
    groups.push_back(g);
  }
  std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.front() < b.front(); });

  std::string table;
  size_t chars = 0;
  for (const auto& g : groups) {
    if (!table.empty()) table.push_back('\n');
    for (char32_t c : g) klib::append_utf8(table, c);
    chars += g.size();
  }
  std::ofstream(argv[2], std::ios::binary) << table;
  std::printf("variant table: %zu bytes, %zu groups, %zu characters\n", table.size(), groups.size(), chars);

  // Pronunciations: every common character, and every group representative with the readings of its
  // whole group, since search folds each member to it.
  std::map<char32_t, std::set<std::string>> pron;
  for (const auto& [c, f] : readings) {
    if (!common(c)) continue;
    auto r = reading_set(c);
    if (!r.empty()) pron[c] = std::move(r);
  }
  for (const auto& g : groups) {
    for (char32_t c : g) {
      auto r = reading_set(c);
      if (!r.empty()) pron[g.front()].insert(r.begin(), r.end());
    }
  }
  std::vector<std::vector<std::string>> rows;
  for (const auto& [c, rs] : pron) {
    std::string key;
    klib::append_utf8(key, c);
    for (const auto& r : rs) rows.push_back({key, r});
  }
  // Byte-wise order of (key, value), a shorter text before a longer one that begins with it.
  std::sort(rows.begin(), rows.end());
  auto container = tools::write_column_storage(rows, 2, tools::ColumnStorageOptions{});
  if (!container) {
    std::fprintf(stderr, "cannot write the pronunciation table: %s\n", container.error().c_str());
    return 1;
  }
  std::ofstream(argv[3], std::ios::binary)
      .write(reinterpret_cast<const char*>(container->data()), static_cast<std::streamsize>(container->size()));
  std::printf("pronunciation table: %zu bytes, %zu rows, %zu characters\n", container->size(), rows.size(),
              pron.size());
  return 0;
}
