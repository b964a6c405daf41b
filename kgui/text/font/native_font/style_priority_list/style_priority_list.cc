/*
 * Collects the faces filed under one script class in a single pass, split by whether their style
 * matches, then appends the two ranked lists in turn, so a distant weight in the right style still
 * precedes an exact weight in another.
 */
#include "kgui/text/font/native_font/style_priority_list/style_priority_list.h"

#include <algorithm>
#include <cstdlib>

namespace kgui {
namespace {

using Ranked = std::vector<std::pair<int, std::shared_ptr<FontItem>>>;

void append_sorted(Ranked& list, std::vector<std::shared_ptr<FontItem>>& out) {
  std::stable_sort(list.begin(), list.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  for (auto& [distance, font] : list) out.push_back(std::move(font));
}

}  // namespace

std::vector<std::shared_ptr<FontItem>> style_priority_list(const StyleTable& table, const ScriptClass& cls,
                                                           uint8_t style, uint16_t target, bool covered) {
  std::vector<std::shared_ptr<FontItem>> out;
  auto it = table.classes.find(cls);
  if (it == table.classes.end()) return out;
  Ranked a, b;
  for (const auto& [face_style, faces] : it->second) {
    for (const auto& [font, weight] : faces) {
      int distance = std::abs(int{weight} - int{target});
      if (face_style == style) {
        // Target 700, not covered: a 600 face is skipped. Once covered, it enters at distance 100,
        // level with an 800 face.
        if (covered || weight == target) a.emplace_back(distance, font);
      } else if (covered) {
        b.emplace_back(distance, font);
      }
    }
  }
  append_sorted(a, out);
  append_sorted(b, out);
  return out;
}

}  // namespace kgui
