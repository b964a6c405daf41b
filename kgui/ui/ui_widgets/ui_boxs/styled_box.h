#pragma once

// StyledBoxRaw: the decorated box: padding around one child, and behind it a rounded background, an optional
// border ring and an optional soft shadow (BoxStyle). Buttons use it for their face, dialogs and panels for
// their frames. Card builds on it: a styled box whose colour and corner radius follow the theme unless set,
// that tells its subtree what background it now stands on, and that can take the focus on a press and
// swallow wheel events.
//
//   UiWidgetBox frame = StyledBoxRaw::boxed(std::move(content));      // padding 10/14/10/14, no decoration
//   UiWidgetBox card = Card::new_boxed(CardProps{.can_focus = true, .child = std::move(content)});
//
// Geometry is cached: the fill outline is rebuilt only when the box size, the top-left radius (which serves
// every corner) or the half-device-pixel precision changes, the border ring likewise with the border width
// and a quarter-device-pixel precision; a change of UI scale thus rebuilds both. Extensions hear of the
// outline at place only when the box moved or its geometry was rebuilt, and draw after the box.
// A box outside the clip records nothing of its own, but its child still renders (it may paint outside).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kgui/ui/ui_context/box_style.h"
#include "kgui/ui/ui_widgets/ui_boxs/single_child_box.h"

namespace kgui {

// An extra painter of a styled box.
class BoxExtension {
 public:
  virtual ~BoxExtension() = default;
  // The outline (relative to the box's top-left corner) and the box rectangle, after they changed.
  virtual void on_place(std::span<const Vec2> outline, Rect box, UiContextData& ctx) = 0;
  // Draws after the box's own fill and border.
  virtual void render(std::span<const Vec2> outline, Rect box, UiContextData& ctx) = 0;
  virtual std::string debug() const = 0;
};

struct StyledBoxRawProps {
  BoxInsets padding;
  BoxStyle style;
  std::vector<std::unique_ptr<BoxExtension>> extensions;
  UiWidgetBox child;
};

struct StyledBoxState {
  struct OutlineKey {
    float width, height, radius, precision;
    friend bool operator==(const OutlineKey&, const OutlineKey&) = default;
  };
  struct StrokeKey {
    OutlineKey outline;
    float border_width;
    friend bool operator==(const StrokeKey&, const StrokeKey&) = default;
  };

  Rect rect;                      // the box, from the last layout
  std::optional<Rect> told_rect;  // the box the extensions last heard of
  RectPair child_rects;
  std::vector<Vec2> outline;  // a strip relative to the box's top-left corner
  bool outline_stale = true;
  OutlineKey outline_key{};
  std::vector<Vec2> stroke;  // a triangle list relative to the box's top-left corner
  std::optional<StrokeKey> stroke_key;
  Rect shadow_rect;  // the painted bounds of the box and its shadow
};

class StyledBoxRaw final : public SingleChildBox<StyledBoxRawProps> {
 public:
  using SingleChildBox::SingleChildBox;
  static UiWidgetBox new_boxed(StyledBoxRawProps props) { return UiWidgetBox::make<StyledBoxRaw>(std::move(props)); }
  // Padding 10/14/10/14 around `child`, no background, border or shadow.
  static UiWidgetBox boxed(UiWidgetBox child);
  // `padding` around `child`, nothing drawn (transparent, square, no border or shadow): a face for a button.
  static UiWidgetBox padded(BoxInsets padding, UiWidgetBox child);

  StyledBoxState st;

  std::string debug() const override;
  AnyRef as_any() override { return AnyRef::of(*this); }
  // The child's rules grown by the padding.
  void size_rules(UiContextMeta& meta, SizeRuleSink& sink) override;
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override;
  RectPair layout(Rect rect, UiContextData& ctx) override;
  void place(const UiWidgetRect& place, UiContextData& ctx) override;
  void render(UiContextData& ctx) override;

 private:
  // Rebuilds what the keys say is out of date; true when anything was rebuilt.
  bool update_geometry(float scale);
};

// `content` in a styled box with `padding` and nothing drawn, centred in what it is given: a boxed Center.
UiWidgetBox centered_styled_box(UiWidgetBox content, BoxInsets padding);

// The rule that a card with all four radii at -1 follows the theme's radius.
inline constexpr BorderRadius kThemeRadius{-1, -1, -1, -1};

struct CardProps {
  bool can_focus = false;
  bool block_wheel = false;
  // The background; the theme's base background when absent.
  std::optional<ThemeColor> color;
  BoxInsets padding;
  BorderRadius radius = kThemeRadius;
  BoxShadow shadow;
  UiWidgetBox child;
};

class Card final : public UiWidget {
 public:
  explicit Card(CardProps props);
  static UiWidgetBox new_boxed(CardProps props) { return UiWidgetBox::make<Card>(std::move(props)); }

  UiNode node = UiNode::create();
  CardProps props;  // `child` is moved into the inner box
  struct State {
    StyledBoxRaw widget;
    BorderRadius applied_radius = kThemeRadius;
  } st;

  std::string debug() const override;
  const UiNode& ui_node() const override { return node; }
  AnyRef as_any() override { return AnyRef::of(*this); }
  UiWidgetList& children() override { return st.widget.children(); }
  // Follows the theme's radius and provides its colour as the subtree's `last_bg`.
  void apply_context(UiContextMeta& meta, ContextPhase phase) override;
  void prepare(UiContextData& ctx) override { st.widget.prepare(ctx); }
  void size_rules(UiContextMeta& meta, SizeRuleSink& sink) override { st.widget.size_rules(meta, sink); }
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override { return st.widget.measure(limits, meta); }
  UiLayoutInfo measure_limited(UiLayoutInfo& limits, UiContextMeta& meta) override;
  RectPair layout(Rect rect, UiContextData& ctx) override { return st.widget.layout(rect, ctx); }
  void place(const UiWidgetRect& place, UiContextData& ctx) override;
  void render(UiContextData& ctx) override { st.widget.render(ctx); }
  void broadcast_message(AnyRef message) override { st.widget.broadcast_message(message); }
  WidgetEventControl on_event(BoxedWidgetEvent event, UiWidgetAncestors& ancestors, UiContext& ctx) override;
};

}  // namespace kgui
