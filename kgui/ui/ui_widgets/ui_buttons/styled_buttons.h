#pragma once

// Ready-made button styles: a themed text button with a padded content box, filled or outlined; the Primary,
// Warn, Danger and Plain styles built from it; the icon button. The content sits in a styled box that paints
// nothing, so the button paints background, border and shadow alone.
//
//   UiWidgetBox ok = styled_button(ButtonStyleKind::Primary, Text::boxed("OK"), [] { confirm(); });
//   PrimaryButtonRaw save = PrimaryButtonRaw::make(Text::boxed("Save"), on_save);
//   UiWidgetBox close = IconButtonRaw::make({.child = icon, .radius = 65536}).boxed();   // round
//
// A named style is its inner button under a type of its own; containers hold the button itself.

#include <optional>

#include "kgui/ui/ui_widgets/ui_buttons/button.h"

namespace kgui {

template <class Kind>
struct ThemedButtonProps {
  std::optional<float> radius;  // 3 when absent
  UiWidgetBox child;
  typename Kind::Fn on_click;
  std::optional<BoxInsets> padding;  // 4, 5, 4, 5 when absent
  bool disabled = false;
  bool slow_tap = false;
  bool no_focus = false;
  bool outline = false;  // a 1-unit border in the background colour over the theme background
};

template <class Kind>
struct IconButtonRawProps {
  UiWidgetBox child;
  typename Kind::Fn on_click;
  float radius = 0;                  // a very large radius makes the button round
  std::optional<ThemeColor> bg;      // the background it stands on when absent
  std::optional<BoxInsets> padding;  // 3 on every side when absent
  bool disabled = false;
  bool no_focus = false;
  bool slow_tap = false;
};

// A themed button: filled in `bg` with text in `fg`, or outlined (see ThemedButtonProps::outline).
template <class Kind>
UiWidgetBox themed_button(std::optional<ThemeColor> bg, std::optional<ThemeColor> fg, ThemedButtonProps<Kind> props);
// A filled, borderless button around `props.child` padded by `props.padding`.
template <class Kind>
UiWidgetBox button_with_styled_box(std::optional<ThemeColor> bg, std::optional<ThemeColor> fg,
                                   IconButtonRawProps<Kind> props);

// A named style: the button built by `Style::build`, under the style's own type.
template <class Style>
struct NamedButton {
  UiWidgetBox widget;
  static NamedButton make(UiWidgetBox content, ButtonOnClick::Fn on_click) {
    return NamedButton{Style::build(std::move(content), std::move(on_click))};
  }
  ButtonRaw<ButtonOnClick>& button() { return *widget.as_any().downcast<ButtonRaw<ButtonOnClick>>(); }
  UiWidgetBox boxed() && { return std::move(widget); }
};

struct PrimaryStyle {
  static UiWidgetBox build(UiWidgetBox content, ButtonOnClick::Fn on_click);
};
struct WarnStyle {
  static UiWidgetBox build(UiWidgetBox content, ButtonOnClick::Fn on_click);
};
struct DangerStyle {
  static UiWidgetBox build(UiWidgetBox content, ButtonOnClick::Fn on_click);
};
struct PlainStyle {
  static UiWidgetBox build(UiWidgetBox content, ButtonOnClick::Fn on_click);
};
using PrimaryButtonRaw = NamedButton<PrimaryStyle>;
using WarnButtonRaw = NamedButton<WarnStyle>;
using DangerButtonRaw = NamedButton<DangerStyle>;
using PlainButtonRaw = NamedButton<PlainStyle>;

// A button in the colour of what it stands on (or `bg`), its content in the theme's foreground.
struct IconButtonRaw {
  UiWidgetBox widget;
  static IconButtonRaw make(IconButtonRawProps<ButtonOnClick> props);
  ButtonRaw<ButtonOnClick>& button() { return *widget.as_any().downcast<ButtonRaw<ButtonOnClick>>(); }
  UiWidgetBox boxed() && { return std::move(widget); }
};

enum class ButtonStyleKind : uint8_t { Primary = 0, Warn = 1, Danger = 2 };
UiWidgetBox styled_button(ButtonStyleKind kind, UiWidgetBox content, ButtonOnClick::Fn on_click);

}  // namespace kgui
