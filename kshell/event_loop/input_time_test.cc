/*
 * Replays short event histories through ServerTimeMap and checks the age after each step, since an
 * answer depends on the steps before it.
 */
#include "kshell/event_loop/input_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kshell::input_time_test {

struct Step {
  uint32_t server_ms;
  uint64_t local_ms;
  uint64_t age_ms;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

// Each step is one event: its server stamp, when the loop handed it over, and the age the map answers.
TEST(ServerTimeMap, AgesFollowTheSmallestDifferenceSeen) {
  // In the second case the offset is 100 - 5000 = -4900; the press differs by 5400 - 9000 = -3600,
  // so its age is 1300, and the release by -4799, so 101.
  const Case cases[] = {
      {"the first event is taken as handled at once", {{5000, 100, 0}}},
      {"a press and its release handled together after a stall keep their 1.2 s apart",
       {{5000, 100, 0}, {9000, 5400, 1300}, {10200, 5401, 101}}},
      {"a click's 12 ms survive a press handled 1.5 s before its release",
       {{5000, 100, 0}, {6000, 1101, 1}, {6012, 2600, 1488}}},
      {"an event handled sooner than any before moves the estimate",
       {{5000, 900, 0}, {6000, 1100, 0}, {7000, 2100, 0}}},
      {"the server's clock wrapping starts over", {{4294967000u, 100, 0}, {200, 600, 0}, {300, 700, 0}}},
      {"a stall of a few minutes is still an age", {{5000, 100, 0}, {6000, 181100, 180000}}},
  };
  for (const Case& c : cases) {
    // A new map per case, as an offset left from the previous one would change the ages.
    ServerTimeMap map;
    for (const Step& s : c.steps) {
      EXPECT_EQ(map.age_ms(s.server_ms, s.local_ms), s.age_ms) << c.name << " at " << s.server_ms;
    }
  }
}

}  // namespace kshell::input_time_test
