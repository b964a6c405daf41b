/*
 * Builds themed buttons from content, a pair of theme colours and a click callback. Both templates
 * wrap the content in a StyledBoxRaw that carries the padding, copy colours, radius and flags into
 * ButtonRawProps and let ButtonRaw box the result. The Primary, Warn, Danger and Plain styles
 * reach themed_button through filled, while IconButtonRaw goes through button_with_styled_box.
 * styled_button picks a named style at run time and unwraps it to the plain widget box.
 */
#include "kgui/ui/ui_widgets/ui_buttons/styled_buttons.h"

#include "kgui/ui/ui_widgets/ui_boxs/styled_box.h"

namespace kgui {
namespace {

constexpr BoxInsets kThemedPadding{.top = 4, .right = 5, .bottom = 4, .left = 5};
constexpr BoxInsets kIconPadding{.top = 3, .right = 3, .bottom = 3, .left = 3};
constexpr Color kWhite{255, 255, 255, 255};

UiWidgetBox filled(ThemeColor bg, ThemeColor fg, UiWidgetBox content, ButtonOnClick::Fn on_click) {
  // Radius, padding and outline stay unset, so each named style gets radius 3, kThemedPadding and
  // no border.
  return themed_button<ButtonOnClick>(
      bg, fg, ThemedButtonProps<ButtonOnClick>{.child = std::move(content), .on_click = std::move(on_click)});
}

}  // namespace

template <class Kind>
UiWidgetBox themed_button(std::optional<ThemeColor> bg, std::optional<ThemeColor> fg, ThemedButtonProps<Kind> props) {
  ButtonRawProps<Kind> p;
  p.child = StyledBoxRaw::padded(props.padding.value_or(kThemedPadding), std::move(props.child));
  if (props.outline) {
    // Hovering an outlined button changes only its shadow: the border's two colours are equal.
    p.bg = ThemeColor::bg();
    p.bg_hovered = ThemeColor::bg();
    p.fg = ThemeColor::fg();
    // In an outlined button `bg` colours the line and the `fg` argument is not used: a red `bg`
    // gives a red border around the theme's own background.
    const ThemeColor line = bg.value_or(ThemeColor::fg());
    p.border_style = ButtonBorderStyle{.animate = false, .width = 1, .color = line, .color_hovered = line};
  } else {
    p.bg = bg;
    p.bg_hovered = ButtonLerpFg{0.1f};
    p.fg = fg;
  }
  // An explicit radius of 0 is kept; only an absent one becomes 3.
  p.border_radius = props.radius.value_or(3.0f);
  p.disabled = props.disabled;
  p.slow_tap = props.slow_tap;
  p.no_focus = props.no_focus;
  p.on_click = std::move(props.on_click);
  return ButtonRaw<Kind>::new_boxed(std::move(p));
}

template <class Kind>
UiWidgetBox button_with_styled_box(std::optional<ThemeColor> bg, std::optional<ThemeColor> fg,
                                   IconButtonRawProps<Kind> props) {
  ButtonRawProps<Kind> p;
  p.child = StyledBoxRaw::padded(props.padding.value_or(kIconPadding), std::move(props.child));
  p.bg = bg;
  p.bg_hovered = ButtonLerpFg{0.1f};
  p.fg = fg;
  p.border_radius = props.radius;
  p.disabled = props.disabled;
  p.slow_tap = props.slow_tap;
  p.no_focus = props.no_focus;
  p.on_click = std::move(props.on_click);
  return ButtonRaw<Kind>::new_boxed(std::move(p));
}

// The template bodies live in this source file, so other sources can link only the kinds
// instantiated here. A new click kind needs a line for each template.
template UiWidgetBox themed_button(std::optional<ThemeColor>, std::optional<ThemeColor>,
                                   ThemedButtonProps<ButtonOnClick>);
template UiWidgetBox themed_button(std::optional<ThemeColor>, std::optional<ThemeColor>,
                                   ThemedButtonProps<ButtonOnClickFull>);
template UiWidgetBox button_with_styled_box(std::optional<ThemeColor>, std::optional<ThemeColor>,
                                            IconButtonRawProps<ButtonOnClick>);
template UiWidgetBox button_with_styled_box(std::optional<ThemeColor>, std::optional<ThemeColor>,
                                            IconButtonRawProps<ButtonOnClickFull>);

UiWidgetBox PrimaryStyle::build(UiWidgetBox content, ButtonOnClick::Fn on_click) {
  return filled(ThemeColor::primary(), ThemeColor::val(kWhite), std::move(content), std::move(on_click));
}

UiWidgetBox WarnStyle::build(UiWidgetBox content, ButtonOnClick::Fn on_click) {
  return filled(ThemeColor::val(Color{251, 192, 45, 255}), ThemeColor::val(Color{0, 0, 0, 255}), std::move(content),
                std::move(on_click));
}

UiWidgetBox DangerStyle::build(UiWidgetBox content, ButtonOnClick::Fn on_click) {
  return filled(ThemeColor::error(), ThemeColor::val(kWhite), std::move(content), std::move(on_click));
}

UiWidgetBox PlainStyle::build(UiWidgetBox content, ButtonOnClick::Fn on_click) {
  // The fill follows the surface below it. For a channel where that is 0 and the foreground 100,
  // the button rests at 10 and hovers at 19, a further tenth of the remaining 90.
  return filled(ThemeColor::last_bg_lerp_fg(0.1f), ThemeColor::fg(), std::move(content), std::move(on_click));
}

IconButtonRaw IconButtonRaw::make(IconButtonRawProps<ButtonOnClick> props) {
  // Taken out before `props` is moved on; button_with_styled_box reads its `bg` argument and
  // ignores `props.bg`.
  const ThemeColor bg = props.bg.value_or(ThemeColor::last_bg());
  return IconButtonRaw{button_with_styled_box(bg, ThemeColor::fg(), std::move(props))};
}

UiWidgetBox styled_button(ButtonStyleKind kind, UiWidgetBox content, ButtonOnClick::Fn on_click) {
  switch (kind) {
    case ButtonStyleKind::Warn: return WarnButtonRaw::make(std::move(content), std::move(on_click)).boxed();
    case ButtonStyleKind::Danger: return DangerButtonRaw::make(std::move(content), std::move(on_click)).boxed();
    // Primary shares the return below with values outside the enum, so each path yields a button.
    case ButtonStyleKind::Primary: break;
  }
  return PrimaryButtonRaw::make(std::move(content), std::move(on_click)).boxed();
}

}  // namespace kgui
