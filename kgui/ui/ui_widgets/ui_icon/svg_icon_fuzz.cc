// Any bytes as an icon document: an error or a mask of the asked size, never a crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "kgui/ui/ui_widgets/ui_icon/svg_icon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks the pixel size, kept small so that each input runs quickly.
  const uint32_t px = 1 + data[0] % 64;
  std::vector<uint8_t> mask;
  auto r = kgui::SvgIcon::parse(std::span(data + 1, size - 1), px, mask);
  if (r ? mask.size() != size_t(px) * px : !mask.empty()) std::abort();
  return 0;
}
