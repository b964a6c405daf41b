/*
 * Places and draws an input method's composition string in a small box above the field's line.
 * Layout picks a font size, shapes the string when needed, fits the box into the current clip and
 * stores the result in the state. Rendering only reads that state, so layout has to run first, and
 * again whenever the text, the anchor or the clip changes.
 */
#include "kgui/ui/ui_widgets/ui_texts/text_ed_common_preedit.h"

#include <algorithm>

#include "kgui/ui/theme/ui_theme.h"
#include "kgui/ui/ui_context/box_style.h"
#include "kgui/ui/ui_context/caret_blink.h"
#include "kgui/ui/ui_context/context_values.h"
#include "kgui/ui/ui_geometry/rect_inset.h"
#include "kgui/ui/ui_geometry/rounded_rect.h"

namespace kgui {
namespace {

constexpr float kPreeditRadius = 3;

}  // namespace

void layout_preedit(ImePreeditState& p, UiContextData& ctx, PreeditAnchor at) {
  const UiTheme& theme = ctx.meta.get<UiTheme>();
  const float scale = ctx.meta.scale;
  const float s = at.font_size;
  const Rect clip = ctx.current_clip();
  const float line_top = at.line_top;
  // A 16-unit field gives 14. With 15 units of room above the line, less than 1.2 x 14 = 16.8, it
  // drops to 15 / 1.2 = 12.5.
  float f = std::clamp(s - 2, 12.0f, 18.0f);
  const float room = line_top - clip.top;
  if (room > 0 && room < 1.2f * f) f = std::max(room / 1.2f, 12.0f);
  const FontProperties& font = at.font;
  const float px = scale * f;
  // Shaping is in device pixels, so a new scale reshapes too; widths read from the line are
  // divided by the scale.
  if (!p.line || p.line->text != p.text || p.line->px_em != px || !(p.line->font == font)) {
    p.line.emplace(p.text, font, px);
  }
  const float w = p.line->shape_res.meta.total_width / scale + 8 + 8;
  const float h = f * theme.text.line_height_ratio + 2;
  float left = at.caret_right, top = line_top - h;
  // Back inside the clip: the right and bottom edges first, so the left and top win in a clip too small.
  if (left + w > clip.right) left = clip.right - w;
  if (top + h > clip.bottom) top = clip.bottom - h;
  if (left < clip.left) left = clip.left;
  if (top < clip.top) top = clip.top;
  const Rect bg = inset_collapsing(Rect{left, top, left + w, top + h}, 1);
  Rect text = bg;
  text.left += 3;
  text.right -= 3;
  // A box under 6 units wide would turn the text rectangle inside out; both edges meet in its
  // middle instead.
  if (text.left > text.right) text.left = text.right = (bg.left + bg.right) / 2;
  p.preedit_layout = {f, text, bg};
  const std::pair<float, float> size{bg.right - bg.left, bg.bottom - bg.top};
  // The outline starts at the origin, so a box that merely moves keeps it.
  if (p.bg_outline_size != size) {
    p.bg_outline.clear();
    rounded_rect_outline(Rect{0, 0, size.first, size.second}, scale, p.bg_outline, kPreeditRadius);
    p.bg_outline_size = size;
  }
  p.cached = true;
}

void render_preedit(const ImePreeditState& p, UiContextData& ctx) {
  if (p.text.empty() || !p.cached || !p.line) return;
  const UiTheme& theme = ctx.meta.get<UiTheme>();
  const float scale = ctx.meta.scale;
  const ImePreeditLayout& l = p.preedit_layout;
  const uint32_t layer = ctx.current_layer(), row = ctx.current_row();
  ctx.select_row(layer, row + 1);
  BoxStyle style;
  style.radius = BorderRadius{kPreeditRadius, kPreeditRadius, kPreeditRadius, kPreeditRadius};
  style.bg = ThemeColor::bg_with_alpha(200);
  style.shadow = BoxShadow{.offset = {}, .color = {}, .blur_radius = 2, .kind = BoxShadowKind::ThemeColor};
  ctx.render_box_style(style, l.bg_rect, p.bg_outline, p.bg_outline.size());
  const float baseline =
      l.preedit_rect.top + ((theme.text.line_height_ratio - 1) * 0.5f + kFieldBaseline) * l.font_size;
  ctx.push_text_run(theme.pri_color.packed(), p.line->shape_res, 0, p.line->shape_res.meta.total_width / scale,
                    l.preedit_rect.left, baseline);
  // Clamped before narrowing, so a huge offset can't wrap: offset 9 in a 6-byte string puts the
  // cursor at the end.
  const uint32_t at = static_cast<uint32_t>(std::min<uint64_t>(p.cursor_range.first, p.text.size()));
  const float x = l.preedit_rect.left + p.line->x_of_index(at) / scale;
  const float top = l.preedit_rect.top + (theme.text.line_height_ratio - 1) * 0.5f * l.font_size;
  const float cw = caret_width_px(l.font_size * scale) / scale;
  if (const auto quad = caret_quad(Rect{x - cw / 2, top, x + cw / 2, top + l.font_size}, l.font_size, scale)) {
    ctx.push_strip_quad(theme.pri_color, *quad);
  }
  // Later drawing continues on the field's own row.
  ctx.select_row(layer, row);
}

}  // namespace kgui
