// Opens arbitrary bytes as a two-column container, walks it and looks a few keys up.

#include <cstddef>
#include <cstdint>

#include "klib/storage/column/column_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto reader = klib::ColumnReader::open({data, size}, 2);
  if (!reader) return 0;
  for (const char* key : {"", "a", "\xE4\xB8\x80"}) (void)reader->lookup(key);
  for (int groups = 0; groups < 10000; ++groups) {
    auto group = reader->read_rows();
    if (!group || !*group) break;
  }
  return 0;
}
