/*
 * Supplies the icons as complete SVG documents held in string literals. Literals last for the
 * whole program, so the returned views never dangle and can be passed to `IconSvg::of_static`.
 */
#include "games/knockrow/gui/widgets/scene_list/scene_icons.h"

namespace knockrow::gui {
namespace {

// Joins the pieces by literal concatenation, so `paths` must be string literals, not a variable.
#define KNOCKROW_STROKE_ICON(paths)                                                                           \
  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\" fill=\"none\" " \
  "stroke=\"currentColor\" stroke-width=\"2\" stroke-linecap=\"round\" stroke-linejoin=\"round\">" paths "</svg>"

}  // namespace

// Filled rather than stroked, so it can't use the macro, whose root sets no fill.
std::string_view play_icon_svg() {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\" "
         "fill=\"currentColor\"><path d=\"M7 4.5C7 3.7 7.9 3.2 8.6 3.6L19.4 11.1C20 11.5 20 12.5 19.4 12.9L8.6 "
         "20.4C7.9 20.8 7 20.3 7 19.5Z\"/></svg>";
}

std::string_view pencil_icon_svg() {
  return KNOCKROW_STROKE_ICON("<path d=\"M4 20h4L18.5 9.5a2.83 2.83 0 0 0 -4 -4L4 16v4\"/><path d=\"M13.5 6.5l4 4\"/>");
}

std::string_view duplicate_icon_svg() {
  // The second path is left open where the front square covers it; without a fill, a closed
  // outline would show through.
  return KNOCKROW_STROKE_ICON(
      "<path d=\"M10 8h10a2 2 0 0 1 2 2v10a2 2 0 0 1 -2 2h-10a2 2 0 0 1 -2 -2v-10a2 2 0 0 1 2 -2z\"/>"
      "<path d=\"M16 8v-2a2 2 0 0 0 -2 -2h-10a2 2 0 0 0 -2 2v10a2 2 0 0 0 2 2h2\"/>");
}

std::string_view bin_icon_svg() {
  return KNOCKROW_STROKE_ICON(
      "<path d=\"M4 7h16\"/><path d=\"M10 11v6\"/><path d=\"M14 11v6\"/>"
      "<path d=\"M5 7l1 12a2 2 0 0 0 2 2h8a2 2 0 0 0 2 -2l1 -12\"/><path d=\"M9 7v-3a1 1 0 0 1 1 -1h4a1 1 0 0 1 1 "
      "1v3\"/>");
}

std::string_view plus_icon_svg() { return KNOCKROW_STROKE_ICON("<path d=\"M12 5v14\"/><path d=\"M5 12h14\"/>"); }

#undef KNOCKROW_STROKE_ICON

}  // namespace knockrow::gui
