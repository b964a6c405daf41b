#pragma once

// Icon: a small vector icon (the text of an SVG document) drawn as a square tinted with one colour,
// optionally rotated, its corners aligned to device pixels.
//
//   auto close = UiWidgetBox::make<Icon>(IconProps{.size = 16, .icon = IconSvg::of_static(close_svg)});
//
// Prepare rasterises the SVG at the exact pixel size needed (size x the window's scale) through the icon
// registries (icon_registry.h), so equal icons at equal pixel sizes share one mask and one texture per window
// GPU; it happens again only when the logical size or the scale changes or the window asks for a rebuild. An
// SVG that cannot be drawn shows an opaque red square of the icon's size, and is not parsed again while the
// icon keeps that size. Without a GPU (a record-only context) the icon records the red square too.
//
// A size of 0 or less takes the theme's text size. The icon has no event interest.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kgui/ui/theme/theme_color.h"
#include "kgui/ui/ui_widget/ui_widget.h"
#include "kgui/ui/ui_widget/ui_widget_list.h"
#include "kgui/ui/ui_widgets/ui_icon/icon_registry.h"

namespace kgui {

// An SVG document's text, shared and never copied: static text, or bytes kept alive by `owner`.
struct IconSvg {
  std::shared_ptr<const void> owner;
  std::span<const uint8_t> bytes;

  static IconSvg of_static(std::string_view text) {
    return {nullptr, {reinterpret_cast<const uint8_t*>(text.data()), text.size()}};
  }
  static IconSvg shared(std::string text);
};

struct IconProps {
  bool no_px_align = false;         // draw at the exact layout position (icons that move in animations)
  std::optional<ThemeColor> color;  // the theme's text colour when absent
  float size = 0;                   // side in logical units; 0 or less: the theme's text size
  IconSvg icon;
  std::optional<float> rotate;  // degrees about the centre, clockwise on screen
};

struct IconState {
  float last_size = 0;  // the logical size `texture` was made for
  uint32_t size = 0;    // the pixel size of `pixels`
  std::optional<IconRasterHandle> pixels;
  std::optional<IconTextureHandle> texture;
};

class Icon final : public UiWidget {
 public:
  explicit Icon(IconProps p) : props(std::move(p)), node(UiNode::create()) {}

  IconProps props;
  UiNode node;
  IconState st;

  std::string debug() const override;
  const UiNode& ui_node() const override { return node; }
  AnyRef as_any() override { return AnyRef::of(*this); }
  UiWidgetList& children() override { return no_children(); }
  void prepare(UiContextData& ctx) override;
  // Width and height exactly `size` when it is above 0.
  void size_rules(UiContextMeta& meta, SizeRuleSink& sink) override;
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override;
  // A rotated icon paints the square around the circle through the rectangle's corners.
  RectPair layout(Rect rect, UiContextData& ctx) override;
  void place(const UiWidgetRect& place, UiContextData& ctx) override { place_self(place, ctx); }
  void render(UiContextData& ctx) override;

  // Rasterises and uploads for logical size `s` unless that was done for `s` already and nothing forces it.
  void ensure_texture(float s, UiContextData& ctx);

 private:
  float logical_size(const UiContextMeta& meta) const;
};

}  // namespace kgui
