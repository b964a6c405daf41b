#pragma once

// ThemeBox: runs a theme function on the context before every pass of its subtree (measure_limited
// included), so everything below sees what the function provides, typically an adjusted UiTheme:
//
//   auto big = ThemeBox::new_boxed([](UiContextMeta& meta) {
//     UiTheme t = meta.get<UiTheme>();
//     t.text.font_size = 16;
//     meta.provide(t);
//   }, std::move(content));
//
// What the function pushes is popped when the pass leaves the box, so nothing leaks to siblings.

#include <functional>
#include <string>

#include "kgui/ui/ui_widgets/ui_boxs/single_child_box.h"

namespace kgui {

struct ThemeBoxProps {
  std::function<void(UiContextMeta&)> theme;
  UiWidgetBox child;
};

class ThemeBox final : public SingleChildBox<ThemeBoxProps> {
 public:
  using SingleChildBox::SingleChildBox;
  static UiWidgetBox new_boxed(std::function<void(UiContextMeta&)> theme, UiWidgetBox child) {
    return UiWidgetBox::make<ThemeBox>(ThemeBoxProps{std::move(theme), std::move(child)});
  }

  std::string debug() const override;
  AnyRef as_any() override { return AnyRef::of(*this); }
  // Every pass wrapper applies it, and so does the parent's visit.
  void apply_context(UiContextMeta& meta, ContextPhase) override {
    if (props.theme) props.theme(meta);
  }
};

}  // namespace kgui
