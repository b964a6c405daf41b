#pragma once

// The geometry records of measuring, layout and placement, and the size rules a widget reports.
// All values are f32 in logical units; +infinity in a limit means unbounded.

#include <cstdint>
#include <limits>
#include <span>

namespace kgui {

inline constexpr float kUnbounded = std::numeric_limits<float>::infinity();

struct Offset {
  float x = 0;
  float y = 0;
  friend bool operator==(const Offset&, const Offset&) = default;
};

struct Size {
  float width = 0;
  float height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// A set of axes.
struct Axes {
  static constexpr uint8_t HORIZONTAL = 0x1;
  static constexpr uint8_t VERTICAL = 0x2;
  static constexpr uint8_t BOTH = 0x3;
};

struct Rect {
  float left = 0;
  float top = 0;
  float right = 0;
  float bottom = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
  bool contains(float x, float y) const { return left <= x && x < right && top <= y && y < bottom; }
};

// Space inside the edges of a box (padding) or of the window (safe-area insets).
struct BoxInsets {
  float top = 0;
  float right = 0;
  float bottom = 0;
  float left = 0;
  friend bool operator==(const BoxInsets&, const BoxInsets&) = default;
};

// A layout result: the rectangle taken and the rectangle painted.
struct RectPair {
  Rect taken;
  Rect painted;
  friend bool operator==(const RectPair&, const RectPair&) = default;
};

// What `place` gets and the node stores: the part of the widget left after clipping, and the rectangle that
// takes pointer input.
struct UiWidgetRect {
  Rect visible;
  Rect reactive;
  friend bool operator==(const UiWidgetRect&, const UiWidgetRect&) = default;
};

// The limits offered to measuring, and its result.
struct UiLayoutInfo {
  Offset pos;
  float width = kUnbounded;
  float height = kUnbounded;
  friend bool operator==(const UiLayoutInfo&, const UiLayoutInfo&) = default;
};

enum class SizeRuleTag : uint32_t {
  Reserved = 0,  // reported by no widget; every consumer ignores it
  FlexWeight = 1,
  Shrink = 2,  // `axes` (1 horizontal, 2 vertical, 3 both) and `value` the factor
  WidthExact = 3,
  WidthMin = 4,
  WidthMax = 5,
  HeightExact = 6,
  HeightMin = 7,
  HeightMax = 8,
  // Leading space: move the measured box by this and take it from a finite available extent.
  WidthInset = 9,
  HeightInset = 10,
};

// One 12-byte size rule.
struct SizeRule {
  SizeRuleTag tag;
  float value = 0;
  uint32_t axes = 0;
  friend bool operator==(const SizeRule&, const SizeRule&) = default;
};

// Where a widget reports its size rules.
class SizeRuleSink {
 public:
  virtual void rules(std::span<const SizeRule> rules) = 0;

 protected:
  ~SizeRuleSink() = default;
};

// The sink of `measure_limited`: edits the caller's limits in place. Exact and maximum rules cap the extent
// (a NaN extent takes the value); insets shrink a finite extent (not below 0) and move `pos`, an unbounded one
// stays unbounded; flex, shrink and minimum rules are ignored.
void apply_rules_to_limits(UiLayoutInfo& limits, std::span<const SizeRule> rules);

class LimitsSink final : public SizeRuleSink {
 public:
  explicit LimitsSink(UiLayoutInfo& limits) : limits_(limits) {}
  void rules(std::span<const SizeRule> rules) override { apply_rules_to_limits(limits_, rules); }

 private:
  UiLayoutInfo& limits_;
};

}  // namespace kgui
