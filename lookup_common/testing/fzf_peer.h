#pragma once

// fzf as the peer of the scene-name search benchmarks: its filter mode over the same names, read from a file.

#include <cstddef>
#include <string>
#include <vector>

namespace lookup_common::testing {

// Writes the names, one a line, to `path` (replacing it); answers the path.
std::string write_names_file(const std::vector<std::string>& names, std::string path);

// Runs `fzf --filter=<query> < input` and answers how many lines it printed (the hits). The query is put
// between single quotes as it stands: the benchmarks' queries hold none.
size_t run_fzf(const std::string& query, const std::string& input);

}  // namespace lookup_common::testing
