/*
 * Checks the masks and errors of SvgIcon::parse, chiefly by drawing the same picture a second way
 * and comparing the bytes. mask_of runs a document through the parser, reference paints a Draw
 * function into a cairo surface, and max_diff compares the two. The built-in icons are also held
 * against librsvg, plain strokes and the finished application image. Tables of bad documents check
 * the start of each message and that the output is emptied.
 */
#include "kgui/ui/ui_widgets/ui_icon/svg_icon.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <librsvg/rsvg.h>

#include <cmath>
#include <functional>

#include "kgui/ui/ui_widgets/ui_icon/builtin_icons.h"

namespace kgui::svg_icon_test {
namespace {

using Draw = std::function<void(cairo_t*)>;

// The leading comment and the xmlns attribute are there to be skipped by the parser. Width and
// height stay at 24 whatever the viewBox, which is harmless because the parser does not use their
// values.
std::string svg(std::string root_attrs, std::string body, std::string view_box = "0 0 24 24") {
  return "<!-- an icon -->\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"" +
         view_box + "\" " + root_attrs + ">" + body + "</svg>";
}

std::vector<uint8_t> mask_of(const std::string& doc, uint32_t size) {
  // Starting with three stray bytes shows that parse replaces the contents instead of appending to
  // them.
  std::vector<uint8_t> out{1, 2, 3};
  auto r = SvgIcon::parse(doc, size, out);
  EXPECT_TRUE(r) << r.error() << "\n" << doc;
  EXPECT_EQ(out.size(), r ? size_t(size) * size : 0);
  return out;
}

// The same picture drawn straight with cairo: opaque paint into an A8 surface under `scale`.
std::vector<uint8_t> reference(uint32_t size, double scale, const Draw& draw) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, int(size), int(size));
  cairo_t* cr = cairo_create(s);
  cairo_scale(cr, scale, scale);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  draw(cr);
  cairo_destroy(cr);
  // The surface outlives the context here: it is flushed first, then read row by row through its
  // stride, since rows may be padded.
  cairo_surface_flush(s);
  std::vector<uint8_t> out;
  for (uint32_t y = 0; y < size; ++y) {
    const uint8_t* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
    out.insert(out.end(), row, row + size);
  }
  cairo_surface_destroy(s);
  return out;
}

// The largest difference between two masks of the same size.
int max_diff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  EXPECT_EQ(a.size(), b.size());
  int worst = 0;
  // The size check above does not stop the test when it fails, so the loop keeps to the shorter
  // mask.
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return worst;
}

// Everything is captured by value, the inner path function included, so the result can sit in a
// table of cases after the arguments are gone. Cairo reads the width, cap and join when it
// strokes, so they may be set after the path.
Draw stroke(double width, cairo_line_cap_t cap, cairo_line_join_t join, Draw path) {
  return [=](cairo_t* cr) {
    path(cr);
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, cap);
    cairo_set_line_join(cr, join);
    cairo_set_miter_limit(cr, 4);
    cairo_stroke(cr);
  };
}
Draw fill(cairo_fill_rule_t rule, Draw path) {
  return [=](cairo_t* cr) {
    path(cr);
    cairo_set_fill_rule(cr, rule);
    cairo_fill(cr);
  };
}
// Leaves the current point at the end of the line, so a cairo_line_to after it continues the same
// contour and gets a join there.
void line(cairo_t* cr, double x0, double y0, double x1, double y1) {
  cairo_move_to(cr, x0, y0);
  cairo_line_to(cr, x1, y1);
}
void square(cairo_t* cr, double x, double y, double side) { cairo_rectangle(cr, x, y, side, side); }
// The absolute form of "M4 12h16": 4 + 16 gives the end at x = 20.
const Draw kBar = [](cairo_t* cr) { line(cr, 4, 12, 20, 12); };
// Both squares run in the same direction. The winding rule counts 2 inside the inner one and fills
// it; even-odd sees an even count and leaves a hole.
const Draw kNested = [](cairo_t* cr) {
  square(cr, 2, 2, 20);
  square(cr, 6, 6, 12);
};

TEST(SvgIcon, DrawsWhatCairoDrawsForTheSamePath) {
  struct Case {
    const char* name;
    std::string doc;
    uint32_t size;
    // The size divided by the viewBox width, worked out by hand for each case: 48 / 24 and 32 / 16
    // both give 2.
    double scale;
    Draw want;
  };
  const std::string bar = R"(<path d="M4 12h16"/>)";
  const Case cases[] = {
      {"root stroke defaults",
       svg(R"(stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round")", bar), 24, 1,
       stroke(2, CAIRO_LINE_CAP_ROUND, CAIRO_LINE_JOIN_ROUND, kBar)},
      {"stroke presence alone: 1 unit, butt, miter", svg(R"(fill="none" stroke="currentColor")", bar), 24, 1,
       stroke(1, CAIRO_LINE_CAP_BUTT, CAIRO_LINE_JOIN_MITER, kBar)},
      {"stroke=none still strokes", svg("", R"(<path stroke="none" d="M4 12h16"/>)"), 24, 1,
       stroke(1, CAIRO_LINE_CAP_BUTT, CAIRO_LINE_JOIN_MITER, kBar)},
      {"path attributes over the root's",
       svg(R"(stroke-width="5" stroke-linecap="round")",
           R"(<path stroke-width=" 3px " stroke-linecap=" square " d="M4 12h16"/>)"),
       24, 1, stroke(3, CAIRO_LINE_CAP_SQUARE, CAIRO_LINE_JOIN_MITER, kBar)},
      {"percent width: the number times the viewBox width", svg(R"(stroke-width="0.1%")", bar), 24, 1,
       stroke(2.4, CAIRO_LINE_CAP_BUTT, CAIRO_LINE_JOIN_MITER, kBar)},
      {"bevel join", svg(R"(stroke-width="3" stroke-linejoin="bevel")", R"(<path d="M4 20L12 4L20 20"/>)"), 24, 1,
       stroke(3, CAIRO_LINE_CAP_BUTT, CAIRO_LINE_JOIN_BEVEL,
              [](cairo_t* cr) {
                line(cr, 4, 20, 12, 4);
                cairo_line_to(cr, 20, 20);
              })},
      {"filled without stroke attributes", svg(R"(fill="red")", R"(<path d="M2 2h20v20h-20zM6 6h12v12h-12z"/>)"), 24, 1,
       fill(CAIRO_FILL_RULE_WINDING, kNested)},
      {"evenodd leaves a hole", svg("", R"(<path fill-rule="evenodd" d="M2 2h20v20h-20zM6 6h12v12h-12z"/>)"), 24, 1,
       fill(CAIRO_FILL_RULE_EVEN_ODD, kNested)},
      {"evenodd is compared exactly", svg("", R"(<path fill-rule=" evenodd" d="M2 2h20v20h-20zM6 6h12v12h-12z"/>)"), 24,
       1, fill(CAIRO_FILL_RULE_WINDING, kNested)},
      {"viewBox 0 0 24 24 at 48 scales by 2", svg(R"(stroke-width="2")", bar), 48, 2,
       stroke(2, CAIRO_LINE_CAP_BUTT, CAIRO_LINE_JOIN_MITER, kBar)},
      {"the viewBox origin and height are ignored", svg(R"(stroke-width="2")", bar, "10 10 24 48"), 48, 2,
       stroke(2, CAIRO_LINE_CAP_BUTT, CAIRO_LINE_JOIN_MITER, kBar)},
      {"a 16-wide viewBox scales by size / 16 with no shift", svg(R"(stroke-width="2")", bar, "4,4 , 16 16 trailing"),
       32, 2, stroke(2, CAIRO_LINE_CAP_BUTT, CAIRO_LINE_JOIN_MITER, kBar)},
      {"tab-separated viewBox", svg(R"(stroke-width="2")", bar, "0\t0\t24\t24"), 24, 1,
       stroke(2, CAIRO_LINE_CAP_BUTT, CAIRO_LINE_JOIN_MITER, kBar)},
      {"smooth cubic reflects its control", svg("", R"(<path d="M2 12C2 2 12 2 12 12S22 22 22 12z"/>)"), 24, 1,
       fill(CAIRO_FILL_RULE_WINDING,
            [](cairo_t* cr) {
              cairo_move_to(cr, 2, 12);
              // The smooth command takes as its first control the previous one mirrored in the
              // current point: (12, 2) about (12, 12) is (12, 22), the first control of the next
              // curve.
              cairo_curve_to(cr, 2, 2, 12, 2, 12, 12);
              cairo_curve_to(cr, 12, 22, 22, 22, 22, 12);
              cairo_close_path(cr);
            })},
      {"arcs", svg("", R"(<path d="M6 12a6 6 0 1 0 12 0a6 6 0 1 0 -12 0"/>)"), 48, 2,
       fill(CAIRO_FILL_RULE_WINDING, [](cairo_t* cr) { cairo_arc(cr, 12, 12, 6, 0, 2 * M_PI); })},
      {"only direct path children, others skipped in between",
       svg(R"(stroke-width="2")",
           R"(<path d="M4 6h16"/><circle r="5"/><g><path d="M4 18h16"/></g><path d="M4 12h16"/>)"),
       24, 1,
       stroke(2, CAIRO_LINE_CAP_BUTT, CAIRO_LINE_JOIN_MITER,
              [](cairo_t* cr) {
                // The bar at y = 18 sits inside a group, not directly under the root, so it must
                // be absent. The bar after the skipped elements must still be drawn.
                line(cr, 4, 6, 20, 6);
                line(cr, 4, 12, 20, 12);
              })},
      {"the check mark", std::string(check_mark_svg()), 24, 1,
       stroke(2, CAIRO_LINE_CAP_ROUND, CAIRO_LINE_JOIN_ROUND,
              [](cairo_t* cr) {
                line(cr, 5, 12, 10, 17);
                cairo_line_to(cr, 20, 7);
              })},
  };
  for (const Case& c : cases) {
    // One level in 255 is allowed, because the two drawings reach cairo through different
    // arithmetic, such as a scale held as a float in one and a double in the other.
    EXPECT_LE(max_diff(mask_of(c.doc, c.size), reference(c.size, c.scale, c.want)), 1) << c.name;
  }
}

TEST(SvgIcon, BadInputIsAnErrorAndLeavesNothing) {
  struct Case {
    std::string doc;
    uint32_t size;
    // Only the beginning of the message, so a case can leave out the parts that come from the XML
    // reader.
    std::string error;
  };
  const std::string bar = R"(<path d="M4 12h16"/>)";
  // The byte positions count from 0 in the path data: in "M1 1 L x" the "x" is byte 7. In "M5 5M6
  // 6" the second move replaces the first, which leaves nothing to draw, while the message still
  // quotes the data as written.
  const Case cases[] = {
      {svg("", R"(<path d="M5 5"/>)"), 24, "Failed to build svg path: M5 5"},
      {svg("", R"(<path d="M5 5M6 6"/>)"), 24, "Failed to build svg path: M5 5M6 6"},
      {svg("", R"(<path fill="red"/>)"), 24, "missing field `@d`"},
      {svg("", ""), 24, "missing field `path`"},
      {svg("", "<g>" + bar + "</g>"), 24, "missing field `path`"},
      {R"(<svg width="24" viewBox="0 0 24 24"><path d="M1 1h2"/></svg>)", 24, "missing field `@height`"},
      {R"(<svg width="24" height="24"><path d="M1 1h2"/></svg>)", 24, "missing field `@viewBox`"},
      {svg(R"(stroke-width="a")", bar), 24, "invalid stroke-width \"a\""},
      {svg("", bar, "0 0 24"), 24, "invalid viewBox \"0 0 24\": expected four numbers"},
      {svg("", bar, " 0 0 24 24"), 24, "invalid viewBox \" 0 0 24 24\": expected four numbers"},
      {svg("", bar, "0 0 24-24"), 24, "invalid viewBox \"0 0 24-24\": numbers must be separated"},
      {svg("", bar, "0 0 0 24"), 24, "invalid viewBox \"0 0 0 24\": the width must be above 0"},
      {svg("", R"(<path d="M1 1 L x"/>)"), 24, "invalid path data at byte 7: expected a number"},
      {svg("", bar), 0, "icon size 0 is outside 1 to 8192"},
      {svg("", bar), 8193, "icon size 8193 is outside 1 to 8192"},
      {svg("", bar) + "<", 24, "invalid XML"},
      {"\xff\xfe<svg/>", 24, "the SVG document is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    // A byte put in beforehand proves that a failing call clears the vector, even when it fails on
    // its first check.
    std::vector<uint8_t> out{9};
    auto r = SvgIcon::parse(c.doc, c.size, out);
    // Stops the test if the call succeeded, as there would be no error to read on the next line.
    ASSERT_FALSE(r) << c.doc;
    EXPECT_EQ(r.error().substr(0, c.error.size()), c.error) << c.doc;
    EXPECT_TRUE(out.empty()) << c.doc;
  }
}

TEST(SvgIcon, ARepeatedAttributeIsADuplicateField) {
  // The repeat is tried once on the root and once on a path, whose attributes are read separately.
  for (const std::string& doc : {svg(R"(stroke="a" stroke="b")", R"(<path d="M4 12h16"/>)"),
                                 svg("", R"(<path d="M4 12h16" stroke-width="1" stroke-width="2"/>)")}) {
    std::vector<uint8_t> out;
    auto r = SvgIcon::parse(doc, 24, out);
    ASSERT_FALSE(r) << doc;
    // The XML reader may refuse the document itself; either way the icon is an error.
    EXPECT_TRUE(r.error().starts_with("duplicate field `@stroke") || r.error().starts_with("invalid XML")) << r.error();
  }
}

// The controller icon, with its arcs, against an SVG renderer of its own.
TEST(SvgIcon, TheControllerIconMatchesAnotherRenderer) {
  std::string_view doc = app_icon_svg();
  GError* error = nullptr;
  RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(doc.data()), doc.size(), &error);
  ASSERT_TRUE(handle) << error->message;
  // The viewport already stretches the icon over 256 by 256 pixels, so the surface itself keeps a
  // scale of 1.
  std::vector<uint8_t> theirs = reference(256, 1, [&](cairo_t* cr) {
    RsvgRectangle viewport{0, 0, 256, 256};
    // A failed ASSERT here returns from the lambda only. The test itself goes on and compares with
    // whatever was painted.
    ASSERT_TRUE(rsvg_handle_render_document(handle, cr, &viewport, &error));
  });
  g_object_unref(handle);
  std::vector<uint8_t> ours = mask_of(std::string(doc), 256);
  uint64_t sum = 0;
  for (size_t i = 0; i < ours.size(); ++i) sum += std::abs(int(ours[i]) - int(theirs[i]));
  // The two limits work together: the average must stay under half a level, while a single pixel
  // may be off by up to 24, which leaves room for renderers that treat curved edges differently.
  EXPECT_LT(double(sum) / double(ours.size()), 0.5);
  EXPECT_LE(max_diff(ours, theirs), 24);
}

TEST(SvgIcon, TheCloseCrossIsTwoRoundEndedBarsOfWidthOneAndAHalf) {
  // One even-odd outline must cover the crossing too: a wrong winding there leaves a hole in the middle.
  std::vector<uint8_t> ours = mask_of(std::string(close_cross_svg()), 96);
  // At scale 4 the bars run from pixel 24 to 72 and are 6 pixels wide. Both are stroked in one
  // call, so their crossing is covered once, as one shape.
  std::vector<uint8_t> bars = reference(96, 4, [](cairo_t* cr) {
    cairo_set_line_width(cr, 1.5);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, 6, 6);
    cairo_line_to(cr, 18, 18);
    cairo_move_to(cr, 18, 6);
    cairo_line_to(cr, 6, 18);
    cairo_stroke(cr);
  });
  // The bars cross at (12, 12), which scaled by 4 is the pixel in row 48 and column 48 of the 96
  // wide mask.
  EXPECT_EQ(ours[48 * 96 + 48], 255) << "the crossing";
  uint64_t sum = 0;
  for (size_t i = 0; i < ours.size(); ++i) sum += std::abs(int(ours[i]) - int(bars[i]));
  // As the outline only approximates round ends, a low average is asked for and a larger
  // difference is accepted at single edge pixels.
  EXPECT_LT(double(sum) / double(ours.size()), 0.5);
  EXPECT_LE(max_diff(ours, bars), 24);
}

TEST(SvgIcon, AppIconImageIsBlueWithWhiteStrokes) {
  const IconImage& image = app_icon_image();
  EXPECT_EQ(image.width, 256u);
  // Four bytes for each pixel, in the order red, green, blue, alpha as the checks below read them.
  ASSERT_EQ(image.pixels.size(), 256u * 256 * 4);
  std::vector<uint8_t> coverage = mask_of(std::string(app_icon_svg()), 256);
  bool saw_empty = false, saw_full = false;
  for (size_t i = 0; i < coverage.size(); ++i) {
    // The lerp runs in f32 and truncates, so a partly covered pixel may lose one level of blue or alpha.
    const uint8_t* px = &image.pixels[i * 4];
    EXPECT_GE(px[2], 254);
    EXPECT_GE(px[3], 235);
    EXPECT_LE(px[3], 236);
    // Going from blue to white changes only red and green, and by the same amount, so each of them
    // follows the coverage while blue stays at or near 255.
    EXPECT_EQ(px[0], px[1]);
    EXPECT_NEAR(px[0], coverage[i], 1);
    if (coverage[i] == 0 || coverage[i] == 255) {
      (coverage[i] ? saw_full : saw_empty) = true;
      // At both ends of the range the result must be exact: no coverage gives (0, 0, 255, 236) and
      // full coverage (255, 255, 255, 236).
      EXPECT_EQ(std::vector<uint8_t>(px, px + 4), (std::vector<uint8_t>{coverage[i], coverage[i], 255, 236}));
    }
  }
  // Makes sure the exact comparison ran for both ends; without it an evenly grey mask could pass.
  EXPECT_TRUE(saw_empty && saw_full);
  // A second call must answer the same object, not an equal copy, so callers can hold on to the
  // reference.
  EXPECT_EQ(&app_icon_image(), &image);
}

}  // namespace
}  // namespace kgui::svg_icon_test
