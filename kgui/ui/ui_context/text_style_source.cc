/*
 * Answers each text style question from the source's own value where it sets one, and otherwise
 * from the theme's text style, which is read from the meta on each call. Only alignment, colour,
 * font size and weight can be overridden here. The derived measures go through these same methods,
 * so an override of the font size reaches them too.
 */
#include "kgui/ui/ui_context/text_style_source.h"

#include "kgui/ui/ui_context/ui_context_meta.h"

namespace kgui {

namespace {
const TextStyle& theme_text(const UiContextMeta& meta) { return meta.get<UiTheme>().text; }
}  // namespace

TextAlign TextStyleSource::align(const UiContextMeta& meta) const {
  // The source's own value is asked for only when the flag says it is set.
  return sets_align_() ? own_align() : theme_text(meta).align;
}
VerticalAlign TextStyleSource::vertical_align(const UiContextMeta& meta) const {
  return theme_text(meta).vertical_align;
}
const FontFamily& TextStyleSource::family(const UiContextMeta& meta) const { return theme_text(meta).family; }
bool TextStyleSource::underline(const UiContextMeta& meta) const { return theme_text(meta).underline; }
Color TextStyleSource::color(const UiContextMeta& meta) const {
  return sets_color_() ? own_color(meta) : theme_text(meta).color;
}
Color TextStyleSource::bg(const UiContextMeta& meta) const { return theme_text(meta).bg; }
float TextStyleSource::font_size(const UiContextMeta& meta) const {
  return sets_font_size_() ? own_font_size() : theme_text(meta).font_size;
}
FontWeight TextStyleSource::font_weight(const UiContextMeta& meta) const {
  return sets_font_weight_() ? own_font_weight() : theme_text(meta).font_weight;
}
FontStyle TextStyleSource::font_style(const UiContextMeta& meta) const { return theme_text(meta).font_style; }
float TextStyleSource::line_height_ratio(const UiContextMeta& meta) const { return theme_text(meta).line_height_ratio; }
float TextStyleSource::para_spacing_ratio(const UiContextMeta& meta) const {
  return theme_text(meta).para_spacing_ratio;
}

// The result is in device pixels, while font_size itself is in logical units.
float TextStyleSource::font_size_px(const UiContextMeta& meta) const { return font_size(meta) * meta.scale; }
float TextStyleSource::line_height(const UiContextMeta& meta) const {
  return line_height_ratio(meta) * font_size(meta);
}
float TextStyleSource::half_leading(const UiContextMeta& meta) const {
  // Half of what the line height adds to the font size: ratio 1.5 at size 16 gives 0.5 x 0.5 x 16
  // = 4. A ratio below 1 gives a negative result.
  return (line_height_ratio(meta) - 1.0f) * 0.5f * font_size(meta);
}
float TextStyleSource::valign_offset(const UiContextMeta& meta, float line_em) const {
  return valign_offset_for(meta, font_size(meta), line_em);
}
float TextStyleSource::valign_offset_for(const UiContextMeta& meta, float run_size, float line_em) const {
  // Centred: the only vertical placement.
  return (line_em * line_height_ratio(meta) - run_size) * 0.5f;
}
FontProperties TextStyleSource::font_properties(const UiContextMeta& meta) const {
  return FontProperties{family(meta), font_style(meta), font_weight(meta)};
}

// The kgui:: is needed because this method's name hides the free function.
std::string TextStyleUiColor::debug_text() const { return "TextStyleUiColor(" + kgui::debug_text(color_value) + ")"; }

}  // namespace kgui
