#pragma once

// BoxStyle: how most decorated surfaces of the toolkit are drawn (styled boxes, cards, checkboxes, selectors,
// text fields, option lists): a rounded rectangle with an optional drop shadow and a background fill, recorded
// by UiContextData::render_box_style. The caller records the border ring right after it
// (push_colored_vertexs).
//
//   std::vector<Vec2> outline;                                    // kept in the widget's state
//   rounded_rect_outline({0, 0, w, h}, ctx.meta, outline, 4);
//   ctx.render_box_style(style, rect, outline, outline.size());
//
// The shadow is drawn one of three ways: a hard copy at its offset when it has no blur; from the window's
// cached blurred corner in nine slices when all four radii are equal and the box is large enough for its
// corners not to overlap; else blurred on the GPU each frame (clipped to the current clip when the radii
// differ).

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kgui/ui/theme/color.h"
#include "kgui/ui/theme/theme_color.h"
#include "kgui/ui/theme/ui_theme.h"
#include "kgui/ui/ui_context/render_operations.h"

namespace kgui {

class UiContextData;

struct BoxBorder {
  ThemeColor color = ThemeColor::fg();
  float width = 0;
};

enum class BoxShadowKind : uint8_t { Shadow = 0, ThemeColor = 1 };

struct BoxShadow {
  Vec2 offset;
  Color color;
  float blur_radius = 0;
  // Shadow: `color`; ThemeColor: the current theme's shadow colour.
  BoxShadowKind kind = BoxShadowKind::Shadow;
};

struct BoxStyle {
  BorderRadius radius;
  BoxBorder border;
  ThemeColor bg = ThemeColor::bg();
  BoxShadow shadow;
};

// "BoxStyle { bg: Bg, radius: BorderRadius { tl: 4.0, .. }, shadow: BoxShadow { offset: Vec2 { x: 0.0, y: 2.0 },
// color: Color { .. }, blur_radius: 6.0, kind: ThemeColor }, border: BoxBorder { color: Fg, width: 1.0 } }"
std::string debug_text(const BoxStyle& style);

// A soft shadow of a rectangle with corner radius `radius`, blurred by `blur`, drawn from the context's corner
// cache in nine slices around `area`, the corners reaching `extent` into it, with a plain centre quad when the
// area is larger than its corners; the returned handles and geometry let the colour be rewritten in place.
CtxShadowV4BufIdInner push_nine_slice_shadow(UiContextData& ctx, Rect area, float radius, float blur, float extent,
                                             Color color);
// The nine-slice strip of `shadow` again, in `colour` (packed), with the `extent` it was recorded with.
std::vector<TexturedVertex> nine_slice_shadow_vertexs(const CtxShadowV4BufIdInner& shadow, float extent,
                                                      uint32_t colour);

// What a button hands push_list_points for its hover shadow: its shadow points at its shadow offset, in its
// shadow colour with the alpha scaled by the shadow animation's current value (0..1).
struct ShadowDrawItem {
  std::span<const Vec2> points;
  Vec2 offset;
  uint32_t color = 0;
};
ShadowDrawItem button_shadow_params(std::span<const Vec2> points, Vec2 offset, Color color, float value);
// `color` with its alpha scaled by an animation value (0..1), truncated to whole 1/255 steps.
Color faded_shadow(Color color, float value);

}  // namespace kgui
