#pragma once

// SlantedSwitcher: a segmented choice: a row of text labels, each in a cell shaped as a parallelogram leaning
// right, `gap` apart, one of them selected. Hovering a cell fades in a soft shadow under it; a tap selects
// the cell and reports its index. The whole row casts a fixed soft shadow.
//
//   SlantedSwitcher::new_boxed(SlantedSwitcherProps{
//       .options = {"Build", "Play"}, .slant_angle = 15, .gap = 4, .height = 28, .selected = 0,
//       .on_change = [](size_t i) { switch_mode(i); }});
//
// A cell is as wide as its label plus the slant over the label's height plus 8, never below 56. Cells are
// tessellated again only when the placed rectangle changes; the hover fade rewrites the colour of the
// recorded shadow in place. Main thread only.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kgui/ui/ui_physics/animation_controller.h"
#include "kgui/ui/ui_widgets/ui_texts/text.h"

namespace kgui {

struct SlantedSwitcherProps {
  std::vector<UiStr> options;
  float slant_angle = 0;  // degrees; a cell leans height x tan(angle) over its height
  float gap = 0;
  float height = 0;
  size_t selected = 0;
  std::function<void(size_t)> on_change;
};

// The cell under (x, y) of a row at `rect` (its left and top), or none: the point is moved left by the
// slant still ahead of it at its height, then found in the cells' spans; a point in a gap hits nothing.
std::optional<size_t> slanted_cell_at(std::span<const float> widths, float gap, float height, float tan_slant,
                                      float left, float top, float x, float y);

class SlantedSwitcher final : public UiWidget {
 public:
  static constexpr float kMinCellWidth = 56;

  explicit SlantedSwitcher(SlantedSwitcherProps props);
  static UiWidgetBox new_boxed(SlantedSwitcherProps props) {
    return UiWidgetBox::make<SlantedSwitcher>(std::move(props));
  }

  UiNode node = UiNode::create();
  SlantedSwitcherProps props;
  struct State {
    std::optional<size_t> hovered;
    std::optional<size_t> shadow_hovered;  // kept after the pointer left, for the fade-out
    std::vector<std::vector<Vec2>> cell_vertexs;
    std::vector<Rect> cell_rects;
    std::vector<Vec2> shadow_vertexs;
    std::optional<CtxVertexsBufId> hover_buf;
    std::vector<float> cell_widths;
    std::vector<std::unique_ptr<TextRaw>> labels;  // not selectable: taps belong to the cells
    std::optional<Rect> last_rect;
    AnimationController hover_anime;
    Rect rect;  // from the last layout
  } st;

  // tan(slant_angle).
  float tan_slant() const;
  // The cell width i, 56 when none was measured.
  float cell_width(size_t i) const;
  // The row's width: the cells, the gaps and the slant of one cell; 0 without options.
  float total_width() const;

  std::string debug() const override;
  const UiNode& ui_node() const override { return node; }
  AnyRef as_any() override { return AnyRef::of(*this); }
  UiWidgetList& children() override { return no_children(); }
  void prepare(UiContextData& ctx) override;
  void size_rules(UiContextMeta& meta, SizeRuleSink& sink) override;
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override;
  RectPair layout(Rect rect, UiContextData& ctx) override;
  void place(const UiWidgetRect& place, UiContextData& ctx) override;
  void render(UiContextData& ctx) override;
  WidgetEventControl on_event(BoxedWidgetEvent event, UiWidgetAncestors& ancestors, UiContext& ctx) override;
  void on_animation_frame(uint64_t now_us, UiWidgetAncestors& ancestors, UiContext& ctx) override;

 private:
  void build_labels();
  std::optional<size_t> cell_at(float x, float y) const;
  void fade_out();
  // The hover shadow's colour for the current fade and theme type.
  Color hover_color(const UiContextMeta& meta) const;
};

}  // namespace kgui
