/*
 * Draws a row of slanted cells with a text label in each, shows which one the pointer is over and
 * selects one on a tap. Sizes flow one way: prepare measures the labels into cell widths, measure
 * and size_rules sum them, layout stores the rectangle, and place turns widths and rectangle into
 * triangle meshes that render draws. Hit testing uses the same widths, so it follows the drawn
 * slant. Pointer events run one hover animation forward or in reverse, and its frames patch the
 * colour of the shadow pushed by the last render.
 */
#include "kgui/ui/ui_widgets/slanted_switcher.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "kgui/app_event/recognized_gesture.h"
#include "kgui/timer/ui_timer.h"
#include "kgui/ui/theme/ui_theme.h"
#include "kgui/ui/ui_context/render_patches.h"
#include "kgui/ui/ui_geometry/common.h"
#include "kgui/ui/ui_widget/size_rules.h"

namespace kgui {
namespace {

constexpr uint64_t kSwitcherHoverUs = 150'000;
constexpr float kRowBlur = 3.3867502f;
constexpr float kHoverBlur = 4.54145f;
constexpr float kHoverDrop = 4;
// Full strength of both shadows; the hover shadow fades between 0 and this.
constexpr uint8_t kShadowAlpha = 160;

// A convex polygon with each corner rounded by a quadratic arc whose ends lie `radius` along both edges
// (at most half of either edge), as a triangle list.
std::vector<Vec2> rounded_polygon_fill(std::span<const Vec2> corners, float radius, float scale) {
  // Half a window pixel expressed in logical units, so curves stay as fine on screen at a larger
  // scale.
  FlatPath path(0.5f / scale);
  const size_t n = corners.size();
  auto toward = [](Vec2 from, Vec2 to, float d) {
    const float dx = to.x - from.x, dy = to.y - from.y;
    const float len = std::hypot(dx, dy);
    // The half-edge limit keeps arcs of neighbouring corners from overlapping, and a zero-length
    // edge gives 0 instead of a division by zero.
    const float k = len > 0 ? std::min(d, len / 2) / len : 0;
    return Vec2{from.x + dx * k, from.y + dy * k};
  };
  for (size_t i = 0; i < n; ++i) {
    const Vec2 p = corners[i], prev = corners[(i + n - 1) % n], next = corners[(i + 1) % n];
    const Vec2 in = toward(p, prev, radius), out = toward(p, next, radius);
    if (i == 0) {
      path.move_to(in);
    } else {
      path.line_to(in);
    }
    // The corner itself is the control point; the next line_to, or close after the last corner,
    // draws the straight part of the edge.
    path.quad_to(p, out);
  }
  path.close();
  return triangle_list(fill_convex(path));
}

Color shadow_base(const UiContextMeta& meta) {
  return meta.get<UiTheme>().ty == ThemeType::Dark ? Color{255, 255, 255, kShadowAlpha} : Color{0, 0, 0, kShadowAlpha};
}

}  // namespace

// Finds the cell under a point by undoing the slant at the point's height and then walking the row
// as if it were upright. A point in a gap or outside the row gives nullopt. Both ends of a cell
// count as inside, so with a gap of 0 a shared edge belongs to the earlier cell.
std::optional<size_t> slanted_cell_at(std::span<const float> widths, float gap, float height, float tan_slant,
                                      float left, float top, float x, float y) {
  const float dy = y - top;
  if (!(height > 0) || dy < 0 || dy > height) return std::nullopt;  // no height: nothing to divide by
  // The shift is the full lean at the top and 0 at the bottom. With widths 50 and 50, gap 10,
  // height 20 and tangent 0.5, a point 55 right of left gives 45 at the top, which is cell 0, but
  // 55 at the bottom, which is the gap.
  const float xr = x - left - (1 - dy / height) * (tan_slant * height);
  float s = 0;
  for (size_t i = 0; i < widths.size(); ++i) {
    if (s <= xr && xr <= s + widths[i]) return i;
    s += widths[i] + gap;
  }
  return std::nullopt;
}

SlantedSwitcher::SlantedSwitcher(SlantedSwitcherProps p)
    : props(std::move(p)),
      st{.hover_anime =
             AnimationController(std::make_unique<CurveReverse>(std::make_unique<CurveCubic>()), kSwitcherHoverUs)} {
  build_labels();
  node.add_interest(0x17);
  node.cell().status.fetch_or(UiNodeStatus::DIRTY | UiNodeStatus::TREE_CHANGED);
}

// Recreates the labels and drops what was derived from the old ones. Empty widths make prepare
// measure again, and empty meshes make place rebuild them.
void SlantedSwitcher::build_labels() {
  st.labels.clear();
  for (const UiStr& option : props.options) {
    TextRawProps label;
    label.text = option;
    st.labels.push_back(std::make_unique<TextRaw>(std::move(label)));
  }
  st.cell_vertexs.clear();
  st.cell_rects.clear();
  st.shadow_vertexs.clear();
  st.cell_widths.clear();
}

// The slant angle is in degrees; the factor is pi / 180. An angle of 45 gives 1, a lean as wide as
// the row is high.
float SlantedSwitcher::tan_slant() const { return std::tan(props.slant_angle * 0.017453292f); }

// Falls back to the minimum width until prepare has measured the cell, so callers can ask at any
// time.
float SlantedSwitcher::cell_width(size_t i) const {
  return i < st.cell_widths.size() ? st.cell_widths[i] : kMinCellWidth;
}

float SlantedSwitcher::total_width() const {
  const size_t n = props.options.size();
  // Without this return, n - 1 would wrap around for an empty row.
  if (n == 0) return 0;
  float sum = 0;
  for (size_t i = 0; i < n; ++i) sum += cell_width(i);
  // The lean is added once, since neighbouring cells share it: three cells of 50, gap 10, height
  // 20 and tangent 0.5 make 150 + 20 + 10 = 180.
  return sum + static_cast<float>(n - 1) * props.gap + props.height * tan_slant();
}

std::string SlantedSwitcher::debug() const {
  return fmt::format(
      "SlantedSwitcher {{ ui_node: UiNode({:#x}), props: SlantedSwitcherProps {{ options: {}, slant_angle: {}, "
      "gap: {}, height: {}, selected: {} }}, st: {{ cell_widths: [{}] }} }}",
      node.id(), props.options.size(), props.slant_angle, props.gap, props.height, props.selected,
      fmt::join(st.cell_widths, ", "));
}

void SlantedSwitcher::prepare(UiContextData& ctx) {
  if (st.labels.size() != props.options.size()) build_labels();
  for (auto& label : st.labels) label->prepare_wrapper(ctx);
  // Widths are kept until the number of options or the styling changes.
  if (st.cell_widths.size() == props.options.size() && !(ctx.meta.changes & kRestyleChanges)) return;
  const float t = tan_slant();
  st.cell_widths.clear();
  for (auto& label : st.labels) {
    const UiLayoutInfo natural = label->measure({{0, 0}, kUnbounded, kUnbounded}, ctx.meta);
    // The slanted sides take height * t away from the width usable by the text, and 8 is left as
    // padding. A 40 by 16 label at tangent 0.5 needs 40 + 8 + 8 = 56, unless the minimum is
    // larger.
    st.cell_widths.push_back(std::max(kMinCellWidth, natural.width + natural.height * t + 8));
  }
}

void SlantedSwitcher::size_rules(UiContextMeta&, SizeRuleSink& sink) {
  const SizeRule rules[] = {{SizeRuleTag::WidthExact, total_width(), 0}, {SizeRuleTag::HeightExact, props.height, 0}};
  sink.rules(rules);
}

UiLayoutInfo SlantedSwitcher::measure(UiLayoutInfo limits, UiContextMeta&) {
  return UiLayoutInfo{limits.pos, total_width(), props.height};
}

RectPair SlantedSwitcher::layout(Rect rect, UiContextData&) {
  st.rect = rect;
  // The second rectangle makes room for the hover shadow: a margin of 7 moved down by kHoverDrop
  // gives 3 above and 11 below. render repeats these margins for its clip test, so change them
  // together.
  return RectPair{rect, Rect{rect.left - 7, rect.top - 3, rect.right + 7, rect.bottom + 11}};
}

void SlantedSwitcher::place(const UiWidgetRect& place, UiContextData& ctx) {
  place_self(place, ctx);
  if (st.labels.size() != props.options.size()) build_labels();
  const Rect& r = st.rect;
  const float h = props.height, t = tan_slant(), lean = h * t;
  // Meshes are rebuilt when the rectangle moves or build_labels has emptied them; labels are laid
  // out on each call.
  if (st.last_rect != r || st.cell_vertexs.empty()) {
    st.cell_vertexs.clear();
    st.cell_rects.clear();
    st.shadow_vertexs.clear();
    float x = r.left;
    for (size_t i = 0; i < props.options.size(); ++i) {
      const float c = cell_width(i);
      // Clockwise from the top left; the top edge is moved right by the lean while the bottom edge
      // starts at x.
      const Vec2 corners[] = {{x + lean, r.top}, {x + c + lean, r.top}, {x + c, r.top + h}, {x, r.top + h}};
      std::vector<Vec2> mesh = rounded_polygon_fill(corners, std::min(4.0f, std::min(h, c) * 0.25f), ctx.meta.scale);
      // Copied into the row's shadow before the move below empties mesh.
      st.shadow_vertexs.insert(st.shadow_vertexs.end(), mesh.begin(), mesh.end());
      st.cell_vertexs.push_back(std::move(mesh));
      st.cell_rects.push_back(Rect{std::min(x, x + c + lean), r.top, std::max(x, x + c + lean), r.top + h});
      x += c + props.gap;
    }
    st.last_rect = r;
  }
  float x = r.left;
  for (size_t i = 0; i < st.labels.size(); ++i) {
    const float c = cell_width(i);
    TextRaw& label = *st.labels[i];
    const UiLayoutInfo size = label.measure({{0, 0}, c, kUnbounded}, ctx.meta);
    // Centre of the slanted cell, half the lean right of the upright centre: x = 0, width 50 and
    // lean 10 give 30.
    const float cx = x + c / 2 + lean / 2, cy = r.top + h / 2;
    const Rect at{cx - size.width / 2, cy - size.height / 2, cx + size.width / 2, cy + size.height / 2};
    label.place_wrapper(placement_of(label.layout_wrapper(at, ctx)), ctx);
    x += c + props.gap;
  }
}

Color SlantedSwitcher::hover_color(const UiContextMeta& meta) const {
  Color c = shadow_base(meta);
  // Rounds the progress down to one of 256 steps, and the clamp keeps a value outside 0 to 1 from
  // overflowing the alpha. Progress 0.5 becomes 127, then 127 / 255 * 160, stored as 79.
  const float v = std::floor(std::clamp(st.hover_anime.value() * 255.0f, 0.0f, 255.0f));
  c.a = static_cast<uint8_t>(v / 255.0f * kShadowAlpha);
  return c;
}

void SlantedSwitcher::render(UiContextData& ctx) {
  const Rect clip = ctx.current_clip();
  const Rect& r = st.rect;
  const Rect paint{r.left - 7, r.top - 3, r.right + 7, r.bottom + 11};
  if (paint.right <= clip.left || clip.right <= paint.left || paint.bottom <= clip.top || clip.bottom <= paint.top) {
    return;
  }
  if (!st.shadow_vertexs.empty()) {
    const std::span<const Vec2> shapes[] = {st.shadow_vertexs};
    const Rect bounds{clip.left - 5, clip.top - 5, clip.right + 5, clip.bottom + 5};
    ctx.push_shadow(shapes, {}, shadow_base(ctx.meta), false, bounds, kRowBlur);
  }
  // Cleared first so that animation frames patch nothing when this render pushes no hover shadow.
  st.hover_buf.reset();
  // shadow_hovered still names the cell while its shadow fades after the pointer has left. The
  // test on hovered pushes the shadow even at progress 0, so the first animation frames have an
  // item to patch.
  if (const auto i = st.shadow_hovered;
      i && *i < st.cell_vertexs.size() && (st.hover_anime.value() > 0.001f || st.hovered)) {
    const Rect& b = st.cell_rects[*i];
    const std::span<const Vec2> shapes[] = {st.cell_vertexs[*i]};
    const Rect bounds{b.left - 7, b.top + kHoverDrop - 7, b.right + 7, b.bottom + kHoverDrop + 7};
    st.hover_buf = ctx.push_shadow(shapes, {0, kHoverDrop}, hover_color(ctx.meta), false, bounds, kHoverBlur);
  }
  const ThemeColor selected = ThemeColor::pair(Color{0x8F, 0xBF, 0xE8, 255}, Color{0x3A, 0x6E, 0xA5, 255});
  for (size_t i = 0; i < st.cell_vertexs.size(); ++i) {
    // Selection wins over hover, so the selected cell keeps its colour under the pointer.
    const ThemeColor color = i == props.selected ? selected
                             : st.hovered == i   ? ThemeColor::bg_lerp_fg(0.22f)
                                                 : ThemeColor::bg_lerp_fg(0.1f);
    ctx.push_list_points(st.cell_vertexs[i], {}, color.resolve(ctx));
  }
  for (auto& label : st.labels) label->render_wrapper(ctx);
}

std::optional<size_t> SlantedSwitcher::cell_at(float x, float y) const {
  std::vector<float> widths(props.options.size());
  for (size_t i = 0; i < widths.size(); ++i) widths[i] = cell_width(i);
  return slanted_cell_at(widths, props.gap, props.height, tan_slant(), st.rect.left, st.rect.top, x, y);
}

// Clears hovered but leaves shadow_hovered, which render and on_animation_frame need to keep
// drawing the fading shadow.
void SlantedSwitcher::fade_out() {
  st.hover_anime.play_reverse(ui_clock_now(), node);
  st.hovered.reset();
  node.mark_dirty(false);
}

WidgetEventControl SlantedSwitcher::on_event(BoxedWidgetEvent event, UiWidgetAncestors&, UiContext&) {
  if (const Offset* p = event.item.get<WidgetEventKind::PointerMove>()) {
    const std::optional<size_t> hit = cell_at(p->x, p->y);
    // Moves within the same cell do not restart the animation. Going straight to another cell
    // moves the shadow there at once.
    if (hit && hit != st.hovered) {
      st.hovered = st.shadow_hovered = hit;
      st.hover_anime.play_forward(ui_clock_now(), node);
      node.mark_dirty(false);
    } else if (!hit && st.hovered) {
      fade_out();
    }
    return WidgetEventControl::stop();
  }
  if (const uint8_t* leaving = event.item.get<WidgetEventKind::HoverChange>()) {
    // A non-zero value means the pointer has left; the event is passed on either way.
    if (*leaving != 0 && st.hovered) fade_out();
    return WidgetEventControl::proceed(std::move(event));
  }
  if (const GestureEvent* g = event.item.get<WidgetEventKind::Gesture>()) {
    if (g->gesture) {
      if (const auto* tap = std::get_if<gesture::Tap>(&g->gesture->ty)) {
        if (const std::optional<size_t> hit = cell_at(tap->pos.x, tap->pos.y)) {
          // Set before the callback runs, so on_change sees the new selection. Tapping the cell
          // already selected calls it again.
          props.selected = *hit;
          node.mark_dirty(false);
          if (props.on_change) props.on_change(*hit);
          node.schedule_render();
        }
      }
    }
    return WidgetEventControl::stop();
  }
  return WidgetEventControl::proceed(std::move(event));
}

void SlantedSwitcher::on_animation_frame(uint64_t now_us, UiWidgetAncestors&, UiContext& ctx) {
  st.hover_anime.tick(now_us, node);
  // The index is checked again because the meshes may have been rebuilt for fewer options since
  // the pointer was there.
  if (st.hover_buf && st.shadow_hovered && *st.shadow_hovered < st.cell_vertexs.size()) {
    patch_item_guarded(node, *st.hover_buf, [&] {
      // Mesh and offset must match those render pushed for this item; the colour is what changes
      // between frames.
      patch_colored_points(ctx, *st.hover_buf, st.cell_vertexs[*st.shadow_hovered], {0, kHoverDrop},
                           hover_color(ctx.meta));
    });
  }
}

}  // namespace kgui
