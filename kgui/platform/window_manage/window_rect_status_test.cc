/*
 * Checks the JSON form of a window's geometry and the arithmetic that places a restored window on
 * a display. The JSON test compares exact text, then reads the same status from other accepted
 * forms and tries texts that break one rule each. The placement test runs a table of displays and
 * stored rectangles through fit_to_display, up to the limits of the 32-bit types.
 */
#include "kgui/platform/window_manage/window_rect_status.h"

#include <gtest/gtest.h>

#include <climits>

namespace kgui {
namespace {

TEST(WindowRectStatus, JsonKeepsItsMemberOrderAndSpelling) {
  WindowRectStatus s{true, {10, -20, 1600, 1000}, {10, -48, 1600, 1056}};
  const std::string text = R"({"maximized":true,"inner":{"pos":{"x":10,"y":-20},"size":{"width":1600,"height":1000}},)"
                           R"("outter":{"pos":{"x":10,"y":-48},"size":{"width":1600,"height":1056}}})";
  EXPECT_EQ(s.to_json(), text);
  EXPECT_EQ(WindowRectStatus::from_json(text), s);
  // Members in another order, with object and array forms mixed at different levels, must give the
  // same status.
  EXPECT_EQ(WindowRectStatus::from_json(
                R"({"outter":[[10,-48],[1600,1056]],"inner":{"size":{"height":1000,"width":1600},"pos":[10,-20]},)"
                R"("maximized":true})"),
            s);
  EXPECT_EQ(WindowRectStatus::from_json(R"([true,[[10,-20],[1600,1000]],[[10,-48],[1600,1056]]])"), s);

  std::string outer = text;
  outer.replace(outer.find("outter"), 6, "outer");  // one t: the member is missing
  // After the misspelled member come a number for the flag, a negative width, a position and a
  // width each one above its type's maximum, a fraction, and empty text.
  for (const std::string& bad :
       {outer, std::string(R"({"maximized":1,"inner":[[0,0],[0,0]],"outter":[[0,0],[0,0]]})"),
        std::string(R"({"maximized":false,"inner":[[0,0],[-1,0]],"outter":[[0,0],[0,0]]})"),
        std::string(R"({"maximized":false,"inner":[[2147483648,0],[0,0]],"outter":[[0,0],[0,0]]})"),
        std::string(R"({"maximized":false,"inner":[[0,0],[4294967296,0]],"outter":[[0,0],[0,0]]})"),
        std::string(R"({"maximized":false,"inner":[[0.5,0],[0,0]],"outter":[[0,0],[0,0]]})"), std::string("")}) {
    EXPECT_FALSE(WindowRectStatus::from_json(bad)) << bad;
  }
}

TEST(WindowRectStatus, FitsOntoTheDisplayWithoutWrapping) {
  struct Case {
    const char* what;
    DisplayRect display;
    WindRect outter;  // position used
    WindRect inner;   // size used
    WindRect fitted;
  };
  // At the negative origin, x is -500 + 1920 = 1420 from the display's left edge; 1420 + 800
  // passes 1920 from the right half, so it becomes 960, or -960 globally. Likewise y is 900 from
  // the top, becomes 540, and ends at 340. In the extreme case the width shrinks to 4000 and x
  // clamps to the origin, where the window just fits; y clamps to 199 of 200 and moves to the
  // middle, 100.
  const Case cases[] = {
      {"fits as stored", {0, 0, 1920, 1080}, {100, 50}, {0, 0, 800, 600}, {100, 50, 800, 600}},
      {"wider and taller than the display", {0, 0, 1920, 1080}, {100, 50}, {0, 0, 3000, 2000}, {100, 50, 1920, 1080}},
      {"passes the right edge from the right half",
       {0, 0, 1920, 1080},
       {1500, 700},
       {0, 0, 800, 600},
       {960, 540, 800, 600}},
      {"passes the edge from the left half", {0, 0, 1920, 1080}, {900, 100}, {0, 0, 1100, 600}, {900, 100, 1100, 600}},
      {"left of and above the display", {0, 0, 1920, 1080}, {-5000, -5000}, {0, 0, 800, 600}, {0, 0, 800, 600}},
      {"far beyond the display", {0, 0, 1920, 1080}, {5000, 5000}, {0, 0, 800, 600}, {960, 540, 800, 600}},
      {"display left of the main one", {-1920, 0, 1920, 1080}, {-1800, 100}, {0, 0, 800, 600}, {-1800, 100, 800, 600}},
      {"right half of a display at a negative origin",
       {-1920, -200, 1920, 1080},
       {-500, 700},
       {0, 0, 800, 600},
       {-960, 340, 800, 600}},
      {"display above the main one", {0, -1080, 1920, 1080}, {10, -1000}, {0, 0, 800, 600}, {10, -1000, 800, 600}},
      {"no size", {0, 0, 1920, 1080}, {10, 10}, {0, 0, 0, 0}, {10, 10, 1, 1}},
      {"extreme values",
       {INT32_MAX - 100, INT32_MIN, 4000, 200},
       {INT32_MIN, INT32_MAX},
       {0, 0, UINT32_MAX, UINT32_MAX},
       {INT32_MAX - 100, INT32_MIN + 100, 4000, 200}},
  };
  for (const Case& c : cases) {
    // The status takes inner before outter, the reverse of the order in Case.
    WindowRectStatus s{false, c.inner, c.outter};
    EXPECT_EQ(fit_to_display(s, c.display), c.fitted) << c.what;
  }
}

}  // namespace
}  // namespace kgui
