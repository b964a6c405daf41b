/*
 * Builds settings cards and the padded rows in them. `build_rows` puts rows and separators in a
 * column and wraps it in two nested boxes; `new_boxed` makes a row from a label and a control. In
 * the size, measure and layout passes a row takes its padding off what it offers the child and
 * adds it back to what the child answers, so both directions must use the same `kPadX` and
 * `kPadY`. Placing fixes the hover line's rectangle, which rendering then draws while the hover
 * flag is set.
 */
#include "kgui/app_utils/app_setting.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <span>
#include <vector>

#include "kgui/ui/theme/theme_color.h"
#include "kgui/ui/ui_widgets/layout_containers/flex_container.h"
#include "kgui/ui/ui_widgets/ui_boxs/simple_boxes.h"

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
    // Works on a copy, as the incoming span is read-only. A value of 100 becomes 128 under tags 3
    // to 5 and 120 under tags 6 to 8; rules with other tags pass unchanged.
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

// The exact inverse of `grow`: a change to one needs the same change in the other.
Rect shrink(Rect r) {
  return Rect{r.left + SettingRow::kPadX, r.top + SettingRow::kPadY, r.right - SettingRow::kPadX,
              r.bottom - SettingRow::kPadY};
}

Rect grow(Rect r) {
  return Rect{r.left - SettingRow::kPadX, r.top - SettingRow::kPadY, r.right + SettingRow::kPadX,
              r.bottom + SettingRow::kPadY};
}

// A line 1 unit high across the width it is given, between two rows.
class SettingSeparator final : public UiWidget {
 public:
  // Member initialisers run before this body, so `node` already exists although it is declared
  // below.
  SettingSeparator() { node.cell().status.fetch_or(UiNodeStatus::DIRTY); }
  UiNode node = UiNode::create();
  Rect rect;

  std::string debug() const override { return "SettingSeparator"; }
  const UiNode& ui_node() const override { return node; }
  AnyRef as_any() override { return AnyRef::of(*this); }
  UiWidgetList& children() override { return no_children(); }
  void size_rules(UiContextMeta&, SizeRuleSink& sink) override {
    const SizeRule height{SizeRuleTag::HeightExact, 1};
    // The span points at a local, so a sink has to copy whatever it keeps after the call.
    sink.rules(std::span<const SizeRule>(&height, 1));
  }
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta&) override {
    // An unbounded width is answered with 0, so infinity is never reported as a size.
    return UiLayoutInfo{limits.pos, std::isinf(limits.width) ? 0 : limits.width, 1};
  }
  void place(const UiWidgetRect& place, UiContextData& ctx) override {
    place_self(place, ctx);
    rect = place.reactive;
  }
  void render(UiContextData& ctx) override { ctx.push_rect(rect, kSeparator.resolve(ctx)); }

  static constexpr ThemeColor kSeparator = ThemeColor::fg_with_alpha(24);
};

// The border has width 0 because a card's outline comes from nesting two of these boxes, the outer
// one showing through its padding.
UiWidgetBox card_box(float radius, BoxInsets padding, ThemeColor bg, UiWidgetBox child) {
  StyledBoxRawProps p;
  p.padding = padding;
  p.style.radius = BorderRadius{radius, radius, radius, radius};
  p.style.bg = bg;
  p.style.border = BoxBorder{ThemeColor::val(Color{}), 0};
  p.child = std::move(child);
  return StyledBoxRaw::new_boxed(std::move(p));
}

}  // namespace

UiWidgetBox SettingRow::new_boxed(UiWidgetBox label, UiWidgetBox control) {
  // The row fills the width it is given and the label's box takes what the control leaves. A row sized to
  // its minimum has no free width to give, and a label (which may shrink) has a minimum of 0: it was laid
  // out at no width at all.
  FlexContainerRawProps<UiWidgetListPair<UiWidgetBox>> row{
      {.ch_no_shrink = false,
       .flex = {FlexMainSize::Max, FlexMainAlign::Start, FlexCrossAlign::Center},
       .ch_margin = 10},
      UiWidgetListPair<UiWidgetBox>(
          UiWidgetBox::make<Expand>(ExpandProps{.expand = Axes::HORIZONTAL, .child = std::move(label)}))};
  // The label is the pair's first child, so the control added to the rest comes after it.
  row.children.rest.items.push_back(std::move(control));
  return UiWidgetBox::make<SettingRow>(UiWidgetBox::make<FlexRowPair>(std::move(row)));
}

UiWidgetBox AppSetting::build_rows(std::vector<UiWidgetBox> rows) {
  auto kids = std::make_unique<VecChildren<UiWidgetBox>>();
  for (UiWidgetBox& row : rows) {
    // Adding the separator before every row but the first leaves none at the end: three rows give
    // row, line, row, line, row. No rows give an empty column, still inside its card.
    if (!kids->items.empty()) kids->items.push_back(UiWidgetBox::make<SettingSeparator>());
    kids->items.push_back(std::move(row));
  }
  // Sized to its content: a column sized to its minimum gives each row the least height the row reports, and
  // a row of several lines (About) reports less than it needs.
  auto column = UiWidgetBox::make<FlexColumn>(FlexColumn::Props{
      FlexSettings{false, FlexProps{FlexMainSize::NoSpace, FlexMainAlign::Start, FlexCrossAlign::Stretch}, 0},
      ListBox(std::move(kids))});
  // The inner radius of 10 plus the outer padding of 1 equals the outer radius of 11, which keeps
  // the outline even round the corners.
  UiWidgetBox inner = card_box(10, BoxInsets{}, ThemeColor::bg_lerp_fg(0.045f), std::move(column));
  return card_box(11, BoxInsets{1, 1, 1, 1}, SettingSeparator::kSeparator, std::move(inner));
}

// A single row gets no separator, so the result is the two card boxes around the styled box.
UiWidgetBox single_setting_rows(StyledBoxRawProps props) {
  std::vector<UiWidgetBox> rows;
  rows.push_back(StyledBoxRaw::new_boxed(std::move(props)));
  return AppSetting::build_rows(std::move(rows));
}

SettingRow::SettingRow(UiWidgetBox child) : node(UiNode::create()), ch(std::move(child)) {
  node.cell().status.fetch_or(UiNodeStatus::DIRTY | UiNodeStatus::TREE_CHANGED);
  // `on_event` depends on hover changes, the interest registered here.
  node.cell().interest.fetch_or(UiNodeInterest::HOVER);
}

std::string SettingRow::debug() const {
  return fmt::format("SettingRow {{ ui_node: UiNode({:#x}), hovered: {}, ch: {} }}", node.id(), hovered, ch.debug());
}

void SettingRow::prepare(UiContextData& ctx) { visit_child_prepare(ch.child, ctx); }

void SettingRow::size_rules(UiContextMeta& meta, SizeRuleSink& sink) {
  WideningSink widening(sink);
  ch.child.size_rules(meta, widening);
}

// Limits of 300 by 100 offer the child 272 by 80, and an answer of 200 by 24 is returned as 228 by
// 44. Limits smaller than the padding offer 0 instead of a negative size, so the returned size can
// then exceed them.
UiLayoutInfo SettingRow::measure(UiLayoutInfo limits, UiContextMeta& meta) {
  const UiLayoutInfo inner{Offset{limits.pos.x + kPadX, limits.pos.y + kPadY}, std::max(limits.width - 2 * kPadX, 0.0f),
                           std::max(limits.height - 2 * kPadY, 0.0f)};
  const UiLayoutInfo got = visit_child_measure(ch.child, inner, meta);
  return UiLayoutInfo{Offset{got.pos.x - kPadX, got.pos.y - kPadY}, got.width + 2 * kPadX, got.height + 2 * kPadY};
}

// A rectangle from (0, 0) to (300, 44) reaches the child as (14, 10) to (286, 34); both rectangles
// it returns are grown back to include the padding.
RectPair SettingRow::layout(Rect rect, UiContextData& ctx) {
  const RectPair got = visit_child_layout(ch.child, shrink(rect), ctx);
  return RectPair{grow(got.taken), grow(got.painted)};
}

void SettingRow::place(const UiWidgetRect& place, UiContextData& ctx) {
  place_self(place, ctx);
  const Rect& r = place.visible;
  const float a = r.left + kPadX;
  const float b = r.right - kPadX;
  // A visible width of 300 gives a line from 14 to 286. At a width of 20 the inset edges cross, 14
  // and 6, and ordering them gives 6 to 14.
  line_rect = Rect{std::min(a, b), r.bottom - kLineHeight, std::max(a, b), r.bottom};
  visit_child_place(ch.child, place, ctx);
}

void SettingRow::render(UiContextData& ctx) {
  visit_child_render(ch.child, ctx);
  // Drawn after the child so that the line lies on top; an empty rectangle, as at a width of
  // exactly 28, draws nothing.
  if (hovered && line_rect.right > line_rect.left && line_rect.bottom > line_rect.top) {
    ctx.push_rect(line_rect, ThemeColor::primary().resolve(ctx).with_alpha(kLineAlpha));
  }
}

WidgetEventControl SettingRow::on_event(BoxedWidgetEvent event, UiWidgetAncestors&, UiContext&) {
  if (const uint8_t* leaving = event.item.get<WidgetEventKind::HoverChange>()) {
    const bool now = *leaving == 0;
    // Only a real change asks for a render, so a repeated enter or leave costs no redraw.
    if (now != hovered) {
      hovered = now;
      node.schedule_render();
    }
  }
  return WidgetEventControl::proceed(std::move(event));
}

}  // namespace kgui
