#pragma once

// CheckboxRaw: the 16 x 16 toggle box. A rounded square, filled with the primary colour and showing a check
// mark when checked; pressing it flips the value and reports the new one.
//
//   auto agree = UiWidgetBox::make<CheckboxRaw>(CheckboxRawProps{
//       .checked = settings.agree, .on_change = [](bool now) { store_agree(now); }});
//
// Presses come through an inner button (its node takes the hover, gestures and focus, and it is the
// checkbox's one child), whose click finds the nearest CheckboxRaw among its ancestors by type, so that a
// checkbox wrapped for updates from other threads (updater_widget.h) still toggles. `on_change` may install a
// successor while it runs; the successor then stays.
//
// Drawing: the inner button's hover shadow (the button draws nothing else), then the box: the widget's
// rectangle inset by 1 (a box that would turn inside out collapses to its centre), radius 2, filled Primary when
// checked and enabled, else the last background towards the foreground by 0.2 when disabled and 0.08 when enabled; a
// checked box, disabled or not, shows the mark in a 12.8-unit square at its centre, in the theme's foreground colour (a
// record-only context, with no GPU for the icon's texture, records the icon's placeholder square instead). The box's
// outline is rebuilt only when its size or the scale changes. Main thread only; not movable once made.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kgui/ui/ui_widgets/ui_buttons/button.h"
#include "kgui/ui/ui_widgets/ui_icon/icon.h"

namespace kgui {

struct CheckboxRawProps {
  bool checked = false;
  bool disabled = false;
  std::function<void(bool checked)> on_change;
};

// The inner button: corner radius 3, no border and no child, primary background darkened towards the
// foreground by 0.1 under the pointer, and the checkbox's toggle as its click.
ButtonRawProps<ButtonOnClickFull> checkbox_button_props();

class CheckboxRaw final : public UiWidget {
 public:
  explicit CheckboxRaw(CheckboxRawProps props);
  CheckboxRaw(CheckboxRaw&&) = delete;

  UiNode node = UiNode::create();
  CheckboxRawProps props;
  ButtonRaw<ButtonOnClickFull> button{checkbox_button_props()};
  // The check mark: the toolkit's built-in icon through the icon registries, rasterised at prepare; drawn by the
  // checkbox, not a child of it.
  Icon mark;
  struct State {
    struct OutlineKey {
      float width = 0, height = 0, radius = 0, precision = 0;
      friend bool operator==(const OutlineKey&, const OutlineKey&) = default;
    };
    std::vector<Vec2> outline;  // the box's fill, relative to its top-left corner
    std::optional<OutlineKey> key;
    Rect box;
  } st;

  // The inner button's click: flips the nearest CheckboxRaw among `ancestors` and reports the new value.
  static void toggle(ButtonRaw<ButtonOnClickFull>& button, UiWidgetAncestors& ancestors, UiContext& ctx);
  // The box's fill colour for the current props.
  ThemeColor fill() const;

  std::string debug() const override;
  const UiNode& ui_node() const override { return node; }
  AnyRef as_any() override { return AnyRef::of(*this); }
  UiWidgetList& children() override { return list_; }
  void prepare(UiContextData& ctx) override;
  // 16 exactly in both directions.
  void size_rules(UiContextMeta& meta, SizeRuleSink& sink) override;
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override;
  RectPair layout(Rect rect, UiContextData& ctx) override;
  void place(const UiWidgetRect& place, UiContextData& ctx) override;
  void render(UiContextData& ctx) override;

 private:
  void flip();

  SelfChild list_{button};
};

}  // namespace kgui
