/*
 * Computes the caret's quad and colour and flips its visibility when the blink time has come. The
 * tick changes the flag first and then rewrites the recorded vertices in the resulting colour, or
 * asks for a render when there is no quad.
 */
#include "kgui/ui/ui_context/caret_blink.h"

#include <cmath>

#include "kgui/ui/ui_context/ui_context_data.h"

namespace kgui {

float caret_width_px(float font_px) {
  if (font_px <= 8) return 0.5f;
  if (font_px < 16) return 1.0f;
  return font_px / 16;
}

std::optional<std::array<Vec2, 4>> caret_quad(Rect rect, float font_size, float scale) {
  auto snap = [scale](float v) { return std::round(v * scale) / scale; };
  const float x0 = snap(rect.left);
  // The width is chosen in device pixels and divided back: font size 16 at scale 2 gives 32, so 2
  // device pixels or 1 logical unit.
  const float x1 = x0 + caret_width_px(font_size * scale) / scale;
  const float y0 = snap(rect.top), y1 = snap(rect.bottom);
  if (!(y1 > y0) || !(x1 > x0)) return std::nullopt;
  return std::array<Vec2, 4>{{{x0, y0}, {x0, y1}, {x1, y0}, {x1, y1}}};
}

Color caret_colour(const CaretState& caret) {
  if ((caret.flags & kCaretVisible) && caret.composition_len == 0) return caret.color;
  return Color{0, 0, 0, 0};
}

void caret_blink_tick(CaretState& caret, uint64_t now_us, UiContextData& ctx) {
  if (caret.composition_len != 0 || now_us < caret.next_blink_us) return;
  // Counted from now and not from the stored time, so a late tick flips once instead of catching
  // up.
  caret.next_blink_us = now_us + 500'000;
  caret.flags ^= kCaretVisible;
  const auto quad = caret_quad(caret.rect, caret.font_size, ctx.meta.scale);
  if (!quad) {
    caret.node.schedule_render();
    return;
  }
  ctx.refresh_vertices(caret.node, caret.handle, *quad, {}, caret_colour(caret));
}

}  // namespace kgui
