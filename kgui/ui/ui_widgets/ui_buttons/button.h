#pragma once

// ButtonRaw: the toolkit's push button. It wraps at most one child (a styled box holding a text or an icon),
// paints a rounded background, an optional border and a hover shadow behind it, and runs its click handler
// when the gesture recogniser reports a tap on it.
//
//   ButtonRawProps<ButtonOnClick> props;
//   props.border_radius = 3;
//   props.child = StyledBoxRaw::boxed(label);
//   props.on_click = [] { save(); };
//   UiWidgetBox button = ButtonRaw<ButtonOnClick>::new_boxed(std::move(props));
//
// Two kinds of handler: ButtonOnClick takes nothing; ButtonOnClickFull takes the button, the ancestors and the
// context, and may install a new handler on the button while it runs (the new one then stays). The two button
// types are distinct (a downcast names the kind).
//
// Click rules: a focusable (`no_focus` false) button first asks for the keyboard focus and clicks when the
// focus arrives; with `no_focus` it clicks on the tap. With `slow_tap`, only the first tap of a quick sequence
// clicks. Tap, DoubleTap and LongTap are swallowed so that ancestors do not act on them; a disabled button or
// one without a handler hands every gesture back. A click armed while waiting for the focus is disarmed by
// disabling the button and by a focus loss.
//
// Hover: the pointer entering or leaving starts the hover animation (e = 1 - (1 - t)^3 over 250 ms, at once
// when the window's animations are off). Its frames re-colour the recorded background, border and shadow in
// place, without a layout or a render pass (button_render.cc). A disabled button is greyed (a half blend with
// the background it stands on), shows no shadow and does not change colour on hover.
//
// The reported visible rectangle is the child's grown by the shadow: 3 units left and right, 1 up, 5 down.
// Main thread only, like every widget. Not movable once made (the child list refers to `props.child`).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "kgui/ui/theme/theme_color.h"
#include "kgui/ui/ui_context/render_operations.h"
#include "kgui/ui/ui_physics/animation_controller.h"
#include "kgui/ui/ui_widgets/ui_boxs/single_child_box.h"

namespace kgui {

template <class Kind>
class ButtonRaw;

// A handler that takes nothing.
struct ButtonOnClick {
  using Fn = std::function<void()>;
};
// A handler that takes the button (it may set a new `on_click`), the ancestors and the context.
struct ButtonOnClickFull {
  using Fn = std::function<void(ButtonRaw<ButtonOnClickFull>&, UiWidgetAncestors&, UiContext&)>;
};

struct ButtonBorderStyle {
  bool animate = false;  // kept for callers; the border colour always follows the hover
  float width = 0;       // logical units; exactly 0 means no border
  ThemeColor color = ThemeColor::fg();
  ThemeColor color_hovered = ThemeColor::fg();
};

// The hovered background: the resting one blended towards the theme's foreground by `factor`, or a colour.
struct ButtonLerpFg {
  float factor = 0.1f;
};
using ButtonHoveredBg = std::variant<ButtonLerpFg, ThemeColor>;

template <class Kind>
struct ButtonRawProps {
  bool disabled = false;
  bool slow_tap = false;
  bool no_focus = false;
  float border_radius = 0;
  std::optional<ButtonBorderStyle> border_style;
  UiWidgetBox child;
  std::optional<ThemeColor> bg;  // the theme's primary colour when absent
  ButtonHoveredBg bg_hovered = ButtonLerpFg{};
  std::optional<ThemeColor> fg;  // the content keeps the inherited text style when absent
  typename Kind::Fn on_click;    // empty: no handler
};

// Rounded-rectangle vertices relative to the origin, rebuilt only when their key changes.
struct ButtonVertexCache {
  struct Key {
    float stroke_width = 0;  // 0 for the fill outline
    float width = 0, height = 0, radius = 0, precision = 0;
    friend bool operator==(const Key&, const Key&) = default;
  };
  std::optional<Key> key;
  std::vector<Vec2> points;
};

struct ButtonState {
  bool hovered = false;
  bool delayed_on_click = false;  // a tap asked for the focus; the click runs when it arrives
  Color theme_shadow;
  std::pair<Color, Color> bg_range;  // at rest, fully hovered
  std::pair<Color, Color> bd_range;
  AnimationController shadow_anime{std::make_unique<CurveReverse>(std::make_unique<CurveCubic>()), 300'000};
  std::optional<CtxShadowBufId> shadow_buf;
  std::optional<CtxVertexsBufId> bg_buf;
  std::optional<CtxVertexsBufId> border_buf;
  RectPair child_rects;     // the child's layout, moved to window coordinates at place
  ButtonVertexCache track;  // fill outline (a strip)
  Offset track_ofs;
  ButtonVertexCache border;  // border ring (a triangle list)
  Rect bd_rect;
};

// The interest a button always holds: hover, gestures, focus and keys.
inline constexpr uint16_t kButtonInterest = UiNodeInterest::HOVER | UiNodeInterest::GESTURES | UiNodeInterest::KEYS;

template <class Kind>
class ButtonRaw final : public SingleChildBox<ButtonRawProps<Kind>> {
  using Base = SingleChildBox<ButtonRawProps<Kind>>;

 public:
  explicit ButtonRaw(ButtonRawProps<Kind> props);
  static UiWidgetBox new_boxed(ButtonRawProps<Kind> props) { return UiWidgetBox::make<ButtonRaw>(std::move(props)); }

  using Base::node;
  using Base::props;
  ButtonState st;

  void set_disabled(bool disabled);
  void invoke_on_click() requires std::is_same_v<Kind, ButtonOnClick>;
  void invoke_on_click_full(UiWidgetAncestors& ancestors,
                            UiContext& ctx) requires std::is_same_v<Kind, ButtonOnClickFull>;

  std::string debug() const override;
  AnyRef as_any() override { return AnyRef::of(*this); }
  // Pushes the text style of `fg` (bold, 11 or 13 units by the size class) for the content.
  void apply_context(UiContextMeta& meta, ContextPhase phase) override;
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override;
  RectPair layout(Rect rect, UiContextData& ctx) override;
  void place(const UiWidgetRect& place, UiContextData& ctx) override;
  void render(UiContextData& ctx) override;
  // The first step of render, for a widget that draws its own face over the button (the checkbox): advances
  // the hover animation and records the hover shadow while hovered or fading (never when disabled). False,
  // with nothing recorded, before the first placement or outside the clip.
  bool render_hover_shadow(UiContextData& ctx);
  WidgetEventControl on_event(BoxedWidgetEvent event, UiWidgetAncestors& ancestors, UiContext& ctx) override;
  void on_animation_frame(uint64_t now_us, UiWidgetAncestors& ancestors, UiContext& ctx) override;

 private:
  void click(UiWidgetAncestors& ancestors, UiContext& ctx);
  void record_shadow(UiContextData& ctx, float e);
  // How far the shadow's corners reach into its area: the radius and the blur on either side of the edge.
  float shadow_extent() const { return props.border_radius + 6; }
};

extern template class ButtonRaw<ButtonOnClick>;
extern template class ButtonRaw<ButtonOnClickFull>;

// The shadow's area around a button's reactive rectangle: grown by 3 on every side, then moved down by 2.
Rect button_shadow_rect(Rect reactive);

}  // namespace kgui
