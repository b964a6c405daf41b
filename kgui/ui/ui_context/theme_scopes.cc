/*
 * Each closure copies the theme in effect, edits the copy and provides it, so the theme it started
 * from stays unchanged.
 */
#include "kgui/ui/ui_context/theme_scopes.h"

#include "kgui/ui/ui_context/ui_context_meta.h"

namespace kgui {

void PrimaryVariantTheme::operator()(UiContextMeta& meta) const {
  UiTheme copy = meta.get<UiTheme>();
  copy.pri_color = copy.ty == ThemeType::Light ? Color{21, 101, 192, 255} : Color{61, 135, 217, 255};
  meta.provide(std::move(copy));
}

void ToastTextTheme::operator()(UiContextMeta& meta) const {
  UiTheme copy = meta.get<UiTheme>();
  // The theme colour becomes a fixed value here, taken from the theme in effect when the closure
  // runs.
  copy.text.color = color.resolve(copy);
  copy.text.font_size = 12.0f;
  copy.text.font_weight = FontWeight::Bold;
  meta.provide(std::move(copy));
}

void TitleTheme::operator()(UiContextMeta& meta) const {
  UiTheme copy = meta.get<UiTheme>();
  copy.text.font_size = 22.0f;
  meta.provide(std::move(copy));
}

}  // namespace kgui
