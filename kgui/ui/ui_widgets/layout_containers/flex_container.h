#pragma once

// FlexContainerRaw: the row and the column. Children are lined up along the main axis (width for a row,
// height for a column) with `ch_margin` between neighbours; free space goes to flexible children by weight,
// children marked shrinkable give up space when it is short, and the children are aligned across.
//
//   FlexRowPair row(FlexContainerRawProps<UiWidgetListPair<UiWidgetBox>>{
//       {.ch_no_shrink = false, .flex = {FlexMainSize::Max, FlexMainAlign::Start, FlexCrossAlign::Center},
//        .ch_margin = 8},
//       UiWidgetListPair<UiWidgetBox>(std::move(icon))});
//   row.props.children.rest.items.push_back(std::move(label));
//
// Per frame: prepare reads every child's size rules once (FlexLays) and keeps them until the next prepare;
// measure sizes the children (fixed ones, minimum content, shrinking, growing by weight) and positions them
// relative to the limits' pos; layout re-aligns them when the rectangle's main size differs from the
// measured one, stretches them across when asked, and clips each child's slot to the rectangle.
//
// Unchanged children: a child whose node and subtree carry no layout request (DIRTY, TREE_CHANGED,
// LAYOUT_NOW), under a container that itself and whose ancestors carry none in their own words, with no
// context change, keeps its prepare, its rules and its measure at kept limits, and its layout while its slot
// is the same and it was not measured since. A one-leaf change so costs the leaf's path and the children of
// the containers on it, and what its size change reaches, not the whole tree.
//
// Shown area: under a scroll box (ShownArea in the context) a container along the box's axis whose margin is
// not negative (so that its children's positions only grow along the main axis) lays out, places and renders
// only the children whose slot reaches into the area along that axis, and those that asked for layout. A long list so
// costs the rows that can be seen.
//
// Cache: a measure with the limits of the last full measure (within 0.2 units), the same alignment codes,
// unchanged rules and no context change re-measures each child at its kept limits and returns the kept
// result unless a child's size moved by more than 0.2. Any change of rules, child count, context flags or
// LAYOUT_NOW on the node forgets the last measure.
//
// Pitfalls: children's rules are read only in prepare, so a child that changes its rules must mark itself
// dirty. Unbounded measured sizes are replaced by the viewport size of that axis. The growing loop stops at
// the context's layout cycle limit with the sizes reached so far. Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kgui/ui/ui_widget/size_rules.h"
#include "kgui/ui/ui_widget/ui_widget.h"
#include "kgui/ui/ui_widget/ui_widget_list.h"

namespace kgui {

enum class FlexMainSize : uint8_t { Max = 0, Min = 1, NoSpace = 2 };
enum class FlexMainAlign : uint8_t { Start = 0, Center = 1, End = 2, SpaceAround = 3, SpaceBetween = 4 };
enum class FlexCrossAlign : uint8_t { Start = 0, Center = 1, End = 2, Stretch = 3 };

struct FlexProps {
  FlexMainSize main_size = FlexMainSize::Max;
  FlexMainAlign main_align = FlexMainAlign::Start;
  FlexCrossAlign cross_align = FlexCrossAlign::Start;
  friend bool operator==(const FlexProps&, const FlexProps&) = default;
};

// Axis markers.
struct UiAxisHorizontal {
  static constexpr bool kHorizontal = true;
};
struct UiAxisVertical {
  static constexpr bool kHorizontal = false;
};

// The settings of a container, apart from its children.
struct FlexSettings {
  // Children keep at least their natural main size; the container reports no main minimum.
  bool ch_no_shrink = false;
  FlexProps flex;
  // The space between neighbouring children along the main axis.
  float ch_margin = 0;
};

template <class Children>
struct FlexContainerRawProps : FlexSettings {
  Children children;
};

// What the container keeps of one child between passes. `pos` is relative to the state's `top_left`.
struct ChildLay {
  FlexLays flex;
  // Measured at its current final size.
  bool layouted = false;
  Offset pos;
  Size size;
  RectPair ui_rects;
  // The limits of the child's last measure, and what it answered. A measure that reuses the last result
  // asks again at `last_info` and compares with `measured`: the child's answer, not the size the container
  // gave it, tells whether the child changed.
  UiLayoutInfo last_info{{0, 0}, 0, 0};
  Size measured;
  // The slot of the child's last layout and what the child answered there (before clipping), and whether
  // the child was measured since: an unchanged child, unmeasured since and given the same slot, keeps them.
  std::optional<Rect> laid_slot;
  RectPair laid;
};

struct LastLayInfo {
  UiLayoutInfo limits;
  FlexProps props;
  UiLayoutInfo result;
};

struct FlexContainerState {
  // Reported main range: minimums of the children that cannot shrink, and all maximums, plus the margins.
  LayoutDimLimit main_lmt;
  // All children's main minimums plus the margins.
  float main_min_with_shrinked = 0;
  // The used main length while measuring.
  float main_lmt_min = 0;
  // The largest cross minimum and the largest cross maximum.
  LayoutDimLimit cross_lmt;
  // The smallest cross shrink of the children; the f32 maximum without children.
  float cross_shrink = 0;
  std::vector<ChildLay> child_lays;
  std::optional<LastLayInfo> last_lay_info;
  Offset top_left;
  // The shown area of the last layout (none: the whole window), and the children it laid out or kept: those
  // in [shown_begin, shown_end), plus `shown_marked`, children outside it that asked for layout. Place and
  // render visit these alone.
  std::optional<Rect> shown_area;
  size_t shown_begin = 0;
  size_t shown_end = 0;
  std::vector<size_t> shown_marked;
};

struct FlexMainOffsets {
  // Between neighbours, the margin included.
  float gap;
  // Before the first child.
  float start;
};

FlexMainOffsets flex_main_axis_offsets(FlexMainAlign align, size_t n, float margin, float free);

// The engine behind every form of the container; `horizontal` picks the main axis.
namespace flex_engine {

// Prepares the children, reads their rules and recomputes the totals. True when anything changed.
bool collect_child_rules(bool horizontal, FlexContainerState& st, const UiNode& node, const FlexSettings& props,
                         UiWidgetList& children, UiContextData& ctx);
void size_rules(bool horizontal, const FlexContainerState& st, const FlexSettings& props, SizeRuleSink& sink);
UiLayoutInfo measure(bool horizontal, FlexContainerState& st, const UiNode& node, const FlexSettings& props,
                     UiWidgetList& children, UiLayoutInfo limits, UiContextMeta& meta);
RectPair layout(bool horizontal, FlexContainerState& st, const UiNode& node, const FlexSettings& props,
                UiWidgetList& children, Rect rect, UiContextData& ctx);
void place_children(const FlexContainerState& st, UiWidgetList& children, UiContextData& ctx);
void render_children(const FlexContainerState& st, UiWidgetList& children, UiContextData& ctx);
void broadcast(UiWidgetList& children, AnyRef message);
std::string debug(const FlexSettings& props, const FlexContainerState& st);

}  // namespace flex_engine

// Children: a `ListBox` (an owning pointer to any list) or a `UiWidgetListPair<UiWidgetBox>`.
template <class Axis, class Children>
class FlexContainerRaw final : public UiWidget {
 public:
  using Props = FlexContainerRawProps<Children>;
  static constexpr bool kHorizontal = Axis::kHorizontal;

  explicit FlexContainerRaw(Props props) : props(std::move(props)) {
    node.cell().status.fetch_or(UiNodeStatus::DIRTY | UiNodeStatus::TREE_CHANGED);
  }

  UiNode node = UiNode::create();
  Props props;
  FlexContainerState st;

  std::string debug() const override {
    return fmt::format("FlexContainerRaw<{}> {{ {}, children: {} }}", kHorizontal ? "Row" : "Column",
                       flex_engine::debug(props, st), props.children.debug());
  }
  const UiNode& ui_node() const override { return node; }
  AnyRef as_any() override { return AnyRef::of(*this); }
  UiWidgetList& children() override { return props.children; }
  uint8_t flex_axis() const override { return kHorizontal ? 1 : 2; }

  void prepare(UiContextData& ctx) override {
    flex_engine::collect_child_rules(kHorizontal, st, node, props, props.children, ctx);
  }
  void size_rules(UiContextMeta&, SizeRuleSink& sink) override {
    flex_engine::size_rules(kHorizontal, st, props, sink);
  }
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override {
    return flex_engine::measure(kHorizontal, st, node, props, props.children, limits, meta);
  }
  RectPair layout(Rect rect, UiContextData& ctx) override {
    return flex_engine::layout(kHorizontal, st, node, props, props.children, rect, ctx);
  }
  void place(const UiWidgetRect& place, UiContextData& ctx) override {
    place_self(place, ctx);
    flex_engine::place_children(st, props.children, ctx);
  }
  void render(UiContextData& ctx) override { flex_engine::render_children(st, props.children, ctx); }
  void broadcast_message(AnyRef message) override { flex_engine::broadcast(props.children, message); }
};

using FlexRow = FlexContainerRaw<UiAxisHorizontal, ListBox>;
using FlexColumn = FlexContainerRaw<UiAxisVertical, ListBox>;
using FlexRowPair = FlexContainerRaw<UiAxisHorizontal, UiWidgetListPair<UiWidgetBox>>;
using FlexColumnPair = FlexContainerRaw<UiAxisVertical, UiWidgetListPair<UiWidgetBox>>;

}  // namespace kgui
