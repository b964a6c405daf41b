#pragma once

// Sines and cosines of whole degrees from one table of 0 to 90 degrees, mirrored into the other
// quadrants, so that shapes built from it are exactly symmetric and the same on every run.

#include <array>
#include <cstdint>

namespace play_base {

struct SinCos {
  float sin;
  float cos;
};

// Entry d is (sin, cos) of d x 0.017453292 radians in f32, for d = 0 to 90. Built on first use, once,
// also when first used from several threads at a time.
const std::array<SinCos, 91>& sin_cos_table();

// Entry `degree` of the table; a degree above 90 is a programming error and stops the program.
SinCos sin_cos_table_entry(uint32_t degree);

// Sine and cosine of a whole-degree angle from 0 to 360, mirrored from the table; above 360 stops the
// program.
SinCos whole_degree_sin_cos(uint32_t degree);

}  // namespace play_base
