// Builds a column storage container from a tab-separated text file: one row per line, the same number of
// columns on every line. Rows are sorted by their first two columns (byte-wise) so that the table can be
// looked up by key.
//
//   write_column_storage [--compress CODE[:LEVEL]] [--num-compress CODE[:LEVEL]]
//                        [--rows-per-group N] [--items-per-part N] INPUT.tsv OUTPUT

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "tools/column_storage/column_storage_writer.h"

namespace {

// Accepts only a string that is a decimal number from start to end: "12x" stops at the x, so the
// end check fails, and an empty string, a sign or a value above 32 bits fails too. For "12x", out
// has already been set to 12 when false is returned.
bool parse_u32(std::string_view s, uint32_t& out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// Parses CODE or CODE:LEVEL, with level 0 when there is no colon; "3:" is rejected because the
// empty level does not parse. cfg is assigned only after both checks pass.
bool parse_config(std::string_view s, klib::CompressConfig& cfg) {
  uint32_t code = 0, level = 0;
  auto colon = s.find(':');
  if (!parse_u32(s.substr(0, colon), code) || code > 5) return false;
  // The limit must be tested before the cast to uint8_t below, which would turn 300 into 44.
  if (colon != std::string_view::npos && (!parse_u32(s.substr(colon + 1), level) || level > 255)) return false;
  cfg = {static_cast<klib::CompressMethod>(code), static_cast<uint8_t>(level)};
  return true;
}

std::vector<std::string> split_tabs(std::string_view line) {
  std::vector<std::string> cells;
  for (size_t start = 0;;) {
    size_t tab = line.find('\t', start);
    // On the last cell tab is npos, and substr clamps the huge count to the end of the line. Empty
    // cells are kept: "a\t\tb" gives three cells, and a trailing tab adds an empty one.
    cells.emplace_back(line.substr(start, tab - start));
    if (tab == std::string_view::npos) return cells;
    start = tab + 1;
  }
}

int usage() {
  fmt::print(stderr,
             "usage: write_column_storage [--compress CODE[:LEVEL]] [--num-compress CODE[:LEVEL]] "
             "[--rows-per-group N] [--items-per-part N] INPUT.tsv OUTPUT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  tools::ColumnStorageOptions options;
  std::vector<std::string_view> paths;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // An option given last without its value fails this test and falls through to the "--" branch,
    // which prints the usage.
    bool has_value = i + 1 < argc;
    if (arg == "--compress" && has_value) {
      if (!parse_config(argv[++i], options.cmp.compress)) return usage();
    } else if (arg == "--num-compress" && has_value) {
      if (!parse_config(argv[++i], options.cmp.num_compress)) return usage();
    } else if (arg == "--rows-per-group" && has_value) {
      if (!parse_u32(argv[++i], options.rows_per_group)) return usage();
    } else if (arg == "--items-per-part" && has_value) {
      if (!parse_u32(argv[++i], options.items_per_part)) return usage();
    } else if (arg.starts_with("--")) {
      return usage();
    } else {
      paths.push_back(arg);
    }
  }
  if (paths.size() != 2) return usage();

  std::ifstream in{std::string(paths[0])};
  if (!in) {
    fmt::print(stderr, "cannot read {}\n", paths[0]);
    return 1;
  }
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(in, line);) {
    // getline leaves the \r of CRLF files, which would otherwise end up in the last cell.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) rows.push_back(split_tabs(line));
  }
  size_t columns = rows.empty() ? 1 : rows[0].size();
  // Compares cell by cell as bytes, so "10" sorts before "9"; later columns break ties.
  std::sort(rows.begin(), rows.end());

  auto container = tools::write_column_storage(rows, columns, options);
  if (!container) {
    fmt::print(stderr, "{}: {}\n", paths[0], container.error());
    return 1;
  }
  // Opened only once the container is built, since opening truncates an existing file.
  std::ofstream out{std::string(paths[1]), std::ios::binary};
  out.write(reinterpret_cast<const char*>(container->data()), static_cast<std::streamsize>(container->size()));
  if (!out) {
    fmt::print(stderr, "cannot write {}\n", paths[1]);
    return 1;
  }
  return 0;
}
