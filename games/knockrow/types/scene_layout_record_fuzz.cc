// Feeds arbitrary bytes to the scene record reader. A record that reads must write back to bytes that
// read again and write back identically, and expanding its tiles must finish without fault.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "games/knockrow/types/scene_layout_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace knockrow;
  auto scene = deserialize_scene_layout(std::span(data, size));
  if (!scene) return 0;

  const std::vector<uint8_t> written = serialize_scene_layout(*scene);
  auto again = deserialize_scene_layout(written);
  if (!again) {
    std::fprintf(stderr, "a written record does not read back: %s\n", again.error().message().c_str());
    std::abort();
  }
  if (serialize_scene_layout(*again) != written) {
    std::fprintf(stderr, "a record read back writes different bytes\n");
    std::abort();
  }
  (void)scene->expanded_tiles();
  return 0;
}
