#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lookup_common::testing {

// Scene names as players type them: Latin words, Chinese words, mixes of both, and with `all_scripts` also
// kana, capitals, accents written as combining marks and numbers. The same seed gives the same names.
std::vector<std::string> make_scene_names(size_t count, uint32_t seed, bool all_scripts);

}  // namespace lookup_common::testing
