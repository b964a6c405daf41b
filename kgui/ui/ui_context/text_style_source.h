#pragma once

// Text style sources: a text widget's style as a few own properties over the theme's text style in effect.
//
//   TextStyleSC style;
//   style.font_size_value = 20.0f;
//   float lh = style.line_height(ctx.meta);    // 20 x the theme's line height ratio
//   Color c = style.color(ctx.meta);           // the theme's text colour, since the source sets none
//
// Every effective getter answers the source's own value when it sets that property (its `sets_*` answer),
// else the field of the innermost theme's `text`, so a source follows a theme change or a pushed theme scope
// on the next read. Colours are returned by value and a `ThemeColor` is resolved on every call. Reading a
// property the source does not set needs a theme in the context (a window's context always has one).
// Main thread only, like the context.

#include <memory>
#include <optional>
#include <string>

#include "kgui/text/font/native_font/font_properties.h"
#include "kgui/ui/theme/text_style.h"
#include "kgui/ui/theme/theme_color.h"

namespace kgui {

class UiContextMeta;

class TextStyleSource {
 public:
  virtual ~TextStyleSource() = default;

  virtual std::string debug_text() const = 0;

  // Whether the source sets a property itself, in TextStyle's field order. No source sets the seven fields
  // whose answer is not virtual.
  bool sets_align() const { return sets_align_(); }
  bool sets_vertical_align() const { return false; }
  bool sets_family() const { return false; }
  bool sets_underline() const { return false; }
  bool sets_color() const { return sets_color_(); }
  bool sets_bg() const { return false; }
  bool sets_font_size() const { return sets_font_size_(); }
  bool sets_font_weight() const { return sets_font_weight_(); }
  bool sets_font_style() const { return false; }
  bool sets_line_height_ratio() const { return false; }
  bool sets_para_spacing_ratio() const { return false; }

  // Effective values.
  TextAlign align(const UiContextMeta& meta) const;
  VerticalAlign vertical_align(const UiContextMeta& meta) const;
  const FontFamily& family(const UiContextMeta& meta) const;
  bool underline(const UiContextMeta& meta) const;
  Color color(const UiContextMeta& meta) const;
  Color bg(const UiContextMeta& meta) const;
  float font_size(const UiContextMeta& meta) const;
  FontWeight font_weight(const UiContextMeta& meta) const;
  FontStyle font_style(const UiContextMeta& meta) const;
  float line_height_ratio(const UiContextMeta& meta) const;
  float para_spacing_ratio(const UiContextMeta& meta) const;

  // The em size in device pixels: font_size x the context's scale.
  float font_size_px(const UiContextMeta& meta) const;
  // line_height_ratio x font_size.
  float line_height(const UiContextMeta& meta) const;
  // The space added above (and below) the glyphs of one line: (ratio - 1) x 0.5 x font_size.
  float half_leading(const UiContextMeta& meta) const;
  // The offset of a run of this size, centred in a line whose em size is `line_em`.
  float valign_offset(const UiContextMeta& meta, float line_em) const;
  // The same for a run of size `run_size`.
  float valign_offset_for(const UiContextMeta& meta, float run_size, float line_em) const;
  // What shaping asks the font system for; copies a named family.
  FontProperties font_properties(const UiContextMeta& meta) const;

 protected:
  // The properties a source may set; an own getter is called only when the matching answer is yes.
  virtual bool sets_align_() const { return false; }
  virtual bool sets_color_() const { return false; }
  virtual bool sets_font_size_() const { return false; }
  virtual bool sets_font_weight_() const { return false; }
  virtual TextAlign own_align() const { return TextAlign::Start; }
  virtual Color own_color(const UiContextMeta&) const { return Color{}; }
  virtual float own_font_size() const { return 0; }
  virtual FontWeight own_font_weight() const { return FontWeight::Normal; }

  template <class A, class B>
  friend class TextStylePair;
  friend class SharedTextStyle;
};

// Sets nothing: every property comes from the theme.
class UiTextStyleEmpty final : public TextStyleSource {
 public:
  std::string debug_text() const override { return "UiTextStyleEmpty"; }
};

// Sets the colour only, as a theme colour.
class TextStyleUiColor final : public TextStyleSource {
 public:
  explicit TextStyleUiColor(ThemeColor c) : color_value(c) {}
  ThemeColor color_value;

  std::string debug_text() const override;

 protected:
  bool sets_color_() const override { return true; }
  Color own_color(const UiContextMeta& meta) const override { return color_value.resolve(meta); }
};

// Sets the colour and the size when present.
class TextStyleSC final : public TextStyleSource {
 public:
  std::optional<Color> color_value;
  std::optional<float> font_size_value;

  std::string debug_text() const override { return "TextStyleSC"; }

 protected:
  bool sets_color_() const override { return color_value.has_value(); }
  bool sets_font_size_() const override { return font_size_value.has_value(); }
  Color own_color(const UiContextMeta&) const override { return *color_value; }
  float own_font_size() const override { return *font_size_value; }
};

// Sets the colour, size, weight and alignment when present.
class TextStyleSCWA final : public TextStyleSource {
 public:
  std::optional<Color> color_value;
  std::optional<float> font_size_value;
  std::optional<FontWeight> font_weight_value;
  std::optional<TextAlign> align_value;

  std::string debug_text() const override { return "TextStyleSCWA"; }

 protected:
  bool sets_align_() const override { return align_value.has_value(); }
  bool sets_color_() const override { return color_value.has_value(); }
  bool sets_font_size_() const override { return font_size_value.has_value(); }
  bool sets_font_weight_() const override { return font_weight_value.has_value(); }
  TextAlign own_align() const override { return *align_value; }
  Color own_color(const UiContextMeta&) const override { return *color_value; }
  float own_font_size() const override { return *font_size_value; }
  FontWeight own_font_weight() const override { return *font_weight_value; }
};

// A shared source: forwards everything to it.
class SharedTextStyle final : public TextStyleSource {
 public:
  explicit SharedTextStyle(std::shared_ptr<const TextStyleSource> source) : source_(std::move(source)) {}

  std::string debug_text() const override { return source_->debug_text(); }

 protected:
  bool sets_align_() const override { return source_->sets_align_(); }
  bool sets_color_() const override { return source_->sets_color_(); }
  bool sets_font_size_() const override { return source_->sets_font_size_(); }
  bool sets_font_weight_() const override { return source_->sets_font_weight_(); }
  TextAlign own_align() const override { return source_->own_align(); }
  Color own_color(const UiContextMeta& meta) const override { return source_->own_color(meta); }
  float own_font_size() const override { return source_->own_font_size(); }
  FontWeight own_font_weight() const override { return source_->own_font_weight(); }

 private:
  std::shared_ptr<const TextStyleSource> source_;
};

// Two sources: a property comes from the first when it sets it, else from the second, else from the theme.
template <class A, class B>
class TextStylePair final : public TextStyleSource {
 public:
  TextStylePair(A a, B b) : first(std::move(a)), second(std::move(b)) {}
  A first;
  B second;

  std::string debug_text() const override { return "TextStylePair"; }

 protected:
  bool sets_align_() const override { return a().sets_align_() || b().sets_align_(); }
  bool sets_color_() const override { return a().sets_color_() || b().sets_color_(); }
  bool sets_font_size_() const override { return a().sets_font_size_() || b().sets_font_size_(); }
  bool sets_font_weight_() const override { return a().sets_font_weight_() || b().sets_font_weight_(); }
  TextAlign own_align() const override { return a().sets_align_() ? a().own_align() : b().own_align(); }
  Color own_color(const UiContextMeta& meta) const override {
    return a().sets_color_() ? a().own_color(meta) : b().own_color(meta);
  }
  float own_font_size() const override { return a().sets_font_size_() ? a().own_font_size() : b().own_font_size(); }
  FontWeight own_font_weight() const override {
    return a().sets_font_weight_() ? a().own_font_weight() : b().own_font_weight();
  }

 private:
  // Through the interface, whose protected parts this class may call.
  const TextStyleSource& a() const { return first; }
  const TextStyleSource& b() const { return second; }
};

}  // namespace kgui
