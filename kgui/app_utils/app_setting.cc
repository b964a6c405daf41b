#include "kgui/app_utils/app_setting.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "kgui/ui/theme/theme_color.h"

namespace kgui {
namespace {

constexpr uint8_t kLineAlpha = 120;
constexpr float kLineHeight = 2;

// Passes a child's size rules on with the row's padding added to its width and height rules.
class WideningSink final : public SizeRuleSink {
 public:
  explicit WideningSink(SizeRuleSink& out) : out_(out) {}
  void rules(std::span<const SizeRule> rules) override {
    std::vector<SizeRule> widened(rules.begin(), rules.end());
    for (SizeRule& r : widened) {
      const auto tag = static_cast<uint32_t>(r.tag);
      if (tag >= 3 && tag <= 5) r.value += 2 * SettingRow::kPadX;
      if (tag >= 6 && tag <= 8) r.value += 2 * SettingRow::kPadY;
    }
    out_.rules(widened);
  }

 private:
  SizeRuleSink& out_;
};

Rect shrink(Rect r) {
  return Rect{r.left + SettingRow::kPadX, r.top + SettingRow::kPadY, r.right - SettingRow::kPadX,
              r.bottom - SettingRow::kPadY};
}

Rect grow(Rect r) {
  return Rect{r.left - SettingRow::kPadX, r.top - SettingRow::kPadY, r.right + SettingRow::kPadX,
              r.bottom + SettingRow::kPadY};
}

}  // namespace

SettingRow::SettingRow(UiWidgetBox child) : node(UiNode::create()), ch(std::move(child)) {
  node.cell().status.fetch_or(UiNodeStatus::DIRTY | UiNodeStatus::TREE_CHANGED);
  node.cell().interest.fetch_or(UiNodeInterest::HOVER);
}

std::string SettingRow::debug() const {
  return fmt::format("SettingRow {{ ui_node: UiNode({:#x}), hovered: {}, ch: {} }}", node.id(), hovered,
                     ch.debug());
}

void SettingRow::prepare(UiContextData& ctx) { visit_child_prepare(ch.child, ctx); }

void SettingRow::size_rules(UiContextMeta& meta, SizeRuleSink& sink) {
  WideningSink widening(sink);
  ch.child.size_rules(meta, widening);
}

UiLayoutInfo SettingRow::measure(UiLayoutInfo limits, UiContextMeta& meta) {
  const UiLayoutInfo inner{Offset{limits.pos.x + kPadX, limits.pos.y + kPadY},
                           std::max(limits.width - 2 * kPadX, 0.0f), std::max(limits.height - 2 * kPadY, 0.0f)};
  const UiLayoutInfo got = visit_child_measure(ch.child, inner, meta);
  return UiLayoutInfo{Offset{got.pos.x - kPadX, got.pos.y - kPadY}, got.width + 2 * kPadX,
                      got.height + 2 * kPadY};
}

RectPair SettingRow::layout(Rect rect, UiContextData& ctx) {
  const RectPair got = visit_child_layout(ch.child, shrink(rect), ctx);
  return RectPair{grow(got.taken), grow(got.painted)};
}

void SettingRow::place(const UiWidgetRect& place, UiContextData& ctx) {
  place_self(place, ctx);
  const Rect& r = place.visible;
  const float a = r.left + kPadX;
  const float b = r.right - kPadX;
  line_rect = Rect{std::min(a, b), r.bottom - kLineHeight, std::max(a, b), r.bottom};
  visit_child_place(ch.child, place, ctx);
}

void SettingRow::render(UiContextData& ctx) {
  visit_child_render(ch.child, ctx);
  if (hovered && line_rect.right > line_rect.left && line_rect.bottom > line_rect.top) {
    ctx.push_rect(line_rect, ThemeColor::primary().resolve(ctx).with_alpha(kLineAlpha));
  }
}

WidgetEventControl SettingRow::on_event(BoxedWidgetEvent event, UiWidgetAncestors&, UiContext&) {
  if (const uint8_t* leaving = event.item.get<12>()) {
    const bool now = *leaving == 0;
    if (now != hovered) {
      hovered = now;
      node.schedule_render();
    }
  }
  return WidgetEventControl::proceed(std::move(event));
}

}  // namespace kgui
