#pragma once

// Tests that need what a machine may lack (a display, a GPU, an audio device) skip without it, except
// under CI=true: there the test machine is set up to have them, so a skip would hide a broken set-up
// or a broken test, and it fails instead. Call it from the test or its SetUp, then return:
//
//   if (SDL_Init(SDL_INIT_VIDEO) != 0) return klib::testing::skip_unavailable("no display reachable");

#include <string_view>

namespace klib::testing {

// Whether the environment variable CI is "true".
bool skips_are_failures();

// Skips the current test with `why`, or fails it under CI=true.
void skip_unavailable(std::string_view why);

}  // namespace klib::testing
