/*
 * Builds repeatable lists of made-up scene names by drawing words from three fixed tables with a
 * seeded generator. The order of the draws is part of the result: adding, removing or moving one
 * changes the names that follow.
 */
#include "lookup_common/testing/scene_names.h"

#include <iterator>
#include <random>

namespace lookup_common::testing {

std::vector<std::string> make_scene_names(size_t count, uint32_t seed, bool all_scripts) {
  static const char* const words[] = {"Domino", "Spiral", "Tower",   "Chain",  "Run",   "Big",   "Fall",   "Cascade",
                                      "Loop",   "Bridge", "Wave",    "Stairs", "Twist", "Ramp",  "Circle", "Test",
                                      "Final",  "Demo",   "Rainbow", "Maze",   "Split", "Cross", "Long",   "Fast"};
  static const char* const cjk[] = {"北京", "上海", "长城", "東京", "龙卷风", "旋风", "多米诺", "螺旋", "高塔", "连锁",
                                    "瀑布", "彩虹", "迷宫", "桥",   "波浪",   "阶梯", "测试",   "最终", "大",   "小",
                                    "快",   "慢",   "圆",   "方",   "重庆",   "广州", "香港",   "台北", "风车", "火车"};
  static const char* const other[] = {"ドミノ", "とうきょう", "タワー", "こゝろ",   "Cafe\u0301", "ÉTÉ",   "北京々",
                                      "ｶﾀｶﾅ",   "⼀",         "BJ",     "bei jing", "spi-ral",    "Tower3"};
  // Its sequence is fixed by the C++ standard, and plain remainders keep the names equal across
  // standard libraries.
  std::mt19937 rng(seed);
  std::vector<std::string> names;
  names.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    std::string name;
    const int kind = static_cast<int>(rng() % 10);  // 5 Latin, 3 Chinese, 2 mixed
    const int parts = 1 + static_cast<int>(rng() % 3);
    for (int p = 0; p < parts; ++p) {
      // Draws only when `all_scripts` is set, so the same seed gives different names in the two
      // modes.
      if (all_scripts && rng() % 6 == 0) {
        name += other[rng() % std::size(other)];
      } else if (kind < 5 || (kind >= 8 && p % 2 == 0)) {
        // Only Latin words get a space before them; the others are joined directly.
        if (!name.empty()) name += ' ';
        name += words[rng() % std::size(words)];
      } else {
        name += cjk[rng() % std::size(cjk)];
      }
    }
    if (rng() % 3 == 0) name += " " + std::to_string(rng() % 40);
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace lookup_common::testing
