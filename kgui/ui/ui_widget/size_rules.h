#pragma once

// The sizing vocabulary shared by containers: ranges and box limits, what a flex container keeps of one
// child's rules, and the sinks and helpers every container uses to read or report rules.
//
//   FlexLays lays;                                  // {0, inf} ranges, flex 1, no shrink
//   FlexLaysSink sink(lays, /*horizontal=*/true);   // a row's view of one child
//   child.size_rules(meta, sink);                   // WidthExact 50, Flex 2, ...
//   lays.finish();                                  // working ranges = the rule ranges
//   emit_dim_rules(parent_sink, kAxisX, {0, 50});   // WidthMin 0, WidthMax 50 in one call
//
// Rules apply strictly in the order given; containers report width rules before height rules and a Shrink
// last. The limit sink itself (`apply_rules_to_limits`, `LimitsSink`) lives in ui_layout.h with the records.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>

#include "kgui/ui/ui_widget/ui_layout.h"

namespace kgui {

// Axis indexes for the per-axis accessors below: x/width and y/height.
inline constexpr int kAxisX = 0;
inline constexpr int kAxisY = 1;

inline float& axis_of(Offset& o, int axis) { return axis == kAxisX ? o.x : o.y; }
inline float axis_of(const Offset& o, int axis) { return axis == kAxisX ? o.x : o.y; }
inline float& axis_of(Size& s, int axis) { return axis == kAxisX ? s.width : s.height; }
inline float axis_of(const Size& s, int axis) { return axis == kAxisX ? s.width : s.height; }
inline float& extent_of(UiLayoutInfo& l, int axis) { return axis == kAxisX ? l.width : l.height; }
inline float extent_of(const UiLayoutInfo& l, int axis) { return axis == kAxisX ? l.width : l.height; }

// What a width or height rule says: on which axis, and whether it is an exact, minimum or maximum rule.
enum class DimKind : uint8_t { Exact = 0, Min = 1, Max = 2 };
struct DimRule {
  int axis;
  DimKind kind;
};
// None for the tags that are not width or height rules.
inline std::optional<DimRule> dim_rule(SizeRuleTag tag) {
  const auto t = static_cast<uint32_t>(tag);
  if (t < 3 || t > 8) return std::nullopt;
  return DimRule{t < 6 ? kAxisX : kAxisY, static_cast<DimKind>((t - 3) % 3)};
}
inline SizeRuleTag dim_tag(int axis, DimKind kind) {
  return static_cast<SizeRuleTag>(3 + (axis == kAxisX ? 0 : 3) + static_cast<uint32_t>(kind));
}

// The allowed range of one dimension; +infinity is unbounded.
struct LayoutDimLimit {
  float min = 0;
  float max = kUnbounded;
  bool is_single() const { return min == max; }
  friend bool operator==(const LayoutDimLimit&, const LayoutDimLimit&) = default;
};

struct UiBoxLimits {
  LayoutDimLimit width;
  LayoutDimLimit height;
  LayoutDimLimit& axis(int a) { return a == kAxisX ? width : height; }
  // Narrows the ranges by a width or height rule: an exact value clamped into the range, a larger minimum, a
  // smaller maximum. False, with nothing changed, for any other rule.
  bool narrow(const SizeRule& rule);
  friend bool operator==(const UiBoxLimits&, const UiBoxLimits&) = default;
};

// What a flex container knows of one child: the ranges its rules asked for, working copies that measuring
// narrows, its weight, and its shrink values along and across the container's axis.
struct FlexLays {
  LayoutDimLimit rule_width;
  LayoutDimLimit rule_height;
  LayoutDimLimit width;
  LayoutDimLimit height;
  float flex = 1;
  float shrink = 0;
  float cross_shrink = 0;

  // Applies rules in order as seen by a container whose main axis is horizontal or not. Reserved and offset
  // rules are ignored: no widget reports them to a flex container.
  void apply_rules(std::span<const SizeRule> rules, bool horizontal);
  // The working ranges become the rule ranges.
  void finish() {
    width = rule_width;
    height = rule_height;
  }
  LayoutDimLimit& range(int axis) { return axis == kAxisX ? width : height; }
  LayoutDimLimit& rule_range(int axis) { return axis == kAxisX ? rule_width : rule_height; }
  const LayoutDimLimit& range(int axis) const { return axis == kAxisX ? width : height; }
  // Whether the rules or factors differ; a NaN compares as different.
  bool rules_differ(const FlexLays& other) const;
};

class FlexLaysSink final : public SizeRuleSink {
 public:
  FlexLaysSink(FlexLays& lays, bool horizontal) : lays_(lays), horizontal_(horizontal) {}
  void rules(std::span<const SizeRule> rules) override { lays_.apply_rules(rules, horizontal_); }

 private:
  FlexLays& lays_;
  bool horizontal_;
};

// A sink that hands each call's rules to a callable.
template <class F>
class FnSink final : public SizeRuleSink {
 public:
  explicit FnSink(F fn) : fn_(std::move(fn)) {}
  void rules(std::span<const SizeRule> rules) override { fn_(rules); }

 private:
  F fn_;
};

// Reports `range` on `axis`: one exact rule when min == max (+infinity included); nothing when min is
// +infinity or NaN; one min rule when max is +infinity; else min then max in one call.
void emit_dim_rules(SizeRuleSink& sink, int axis, LayoutDimLimit range);

// Forwards rules one at a time to `inner`, growing width rules by dw and height rules by dh (a padded box's
// rules are its child's plus the padding).
class SizeRuleOffsetSink final : public SizeRuleSink {
 public:
  SizeRuleOffsetSink(SizeRuleSink& inner, float dw, float dh) : inner_(inner), dw_(dw), dh_(dh) {}
  void rules(std::span<const SizeRule> rules) override;

 private:
  SizeRuleSink& inner_;
  float dw_;
  float dh_;
};

// Cross-axis placement of something of `size` in `available` starting at `pos`.
inline float cross_align_start(float pos, float, float) { return pos; }
inline float cross_align_end(float pos, float size, float available) { return pos + (available - size); }
inline float cross_align_center(float pos, float size, float available) { return pos + (available - size) * 0.5f; }

// The smallest rectangle holding both.
inline Rect union_rect(const Rect& a, const Rect& b) {
  return Rect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}

// A measure result as a rectangle, each axis in ascending order.
inline Rect rect_of(const UiLayoutInfo& info) {
  const float x1 = info.pos.x + info.width;
  const float y1 = info.pos.y + info.height;
  return Rect{std::min(info.pos.x, x1), std::min(info.pos.y, y1), std::max(info.pos.x, x1), std::max(info.pos.y, y1)};
}

// The limits that offer exactly `r`.
inline UiLayoutInfo limits_of(const Rect& r) {
  return UiLayoutInfo{{r.left, r.top}, r.right - r.left, r.bottom - r.top};
}

// What `place` takes from a layout result.
inline UiWidgetRect placement_of(const RectPair& laid) { return UiWidgetRect{laid.painted, laid.taken}; }

}  // namespace kgui
