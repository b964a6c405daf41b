/*
 * Writes names to a file and feeds it to fzf through a shell pipe, counting what is read back; the
 * count is also 0 when the pipe cannot be opened.
 */
#include "lookup_common/testing/fzf_peer.h"

#include <cstdio>
#include <fstream>

namespace lookup_common::testing {

std::string write_names_file(const std::vector<std::string>& names, std::string path) {
  std::ofstream out(path);
  for (const auto& n : names) out << n << '\n';
  return path;
}

size_t run_fzf(const std::string& query, const std::string& input) {
  const std::string cmd = "fzf --filter='" + query + "' < " + input;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return 0;
  size_t lines = 0;
  char buf[4096];
  while (fgets(buf, sizeof buf, f)) ++lines;
  pclose(f);
  return lines;
}

}  // namespace lookup_common::testing
