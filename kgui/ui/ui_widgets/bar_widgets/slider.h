#pragma once

// Slider: the horizontal value control: a rounded track, a fill from the left end to the value (`progress`,
// 0 to 1) and a round thumb centred on the fill's end. The caller owns the value: every change the pointer
// makes is offered to `on_change`, and the slider takes it only when the callback answers true.
//
//   SliderProps props;
//   props.progress = (volume - 0.1f) / 4.9f;
//   props.on_change = [](float now, float before, bool done, Slider&, UiWidgetAncestors&, UiContext&) {
//     if (done) store_volume(0.1f + now * 4.9f);  // commit at the end of a drag or on a tap
//     return true;                                 // take the value
//   };
//   UiWidgetBox slider = Slider::new_boxed(std::move(props));
//
// Geometry is cached: the track and its border are rebuilt when the bar's length or the scale changes, the
// fill's end caps when its height does, the thumb only with the scale. A value change that keeps the fill at
// least as long as it is high rewrites the vertices of the last frame in place (render_patches.h): body,
// right cap, thumb and hover shadow move without a new layout or render pass. A shorter fill is drawn as one
// small rounded rectangle and asks for a new frame.
//
// Values from outside (stored settings) are clamped to [0, 1] and a NaN is ignored; a slider with no width
// ignores the pointer. Main thread only, like every widget.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kgui/ui/ui_context/box_style.h"
#include "kgui/ui/ui_geometry/slider_shapes.h"
#include "kgui/ui/ui_physics/animation_controller.h"
#include "kgui/ui/ui_widget/ui_widget.h"
#include "kgui/ui/ui_widget/ui_widget_list.h"

namespace kgui {

class Slider;

// (new progress, previous progress, done, the slider, its ancestors, the context) -> take the new value.
// `done` is false while a drag starts and moves, true for a tap and at the end of a drag.
using SliderOnChange = std::function<bool(float, float, bool, Slider&, UiWidgetAncestors&, UiContext&)>;

struct SliderProps {
  float progress = 0;
  float progress_height = 8;  // 0 or less: no fill
  ThemeColor progress_color = ThemeColor::primary();
  float track_height = 8;  // 0 or less: no track
  ThemeColor track_color = ThemeColor::bg_lerp_fg(0.1f);
  BoxBorder track_border{.color = ThemeColor::bg_lerp_fg(0.3f), .width = 1};
  bool disabled = false;
  bool thumb_auto_hide = false;            // carried and printed only
  float thumb_border_radius = kUnbounded;  // clamped to half the thumb's smaller side
  Size thumb_size{14, 14};
  ThemeColor thumb_color = ThemeColor::bg();
  BoxBorder thumb_border{.color = ThemeColor::bg_lerp_fg(0.3f), .width = 1};
  SliderOnChange on_change;
};

class Slider final : public UiWidget {
 public:
  explicit Slider(SliderProps props);
  static UiWidgetBox new_boxed(SliderProps props) { return UiWidgetBox::make<Slider>(std::move(props)); }

  UiNode node = UiNode::create();
  SliderProps props;
  struct State {
    std::optional<SliderShape> track;
    std::optional<SliderShape> track_border;
    std::optional<SliderShape> progress_short;
    std::optional<CtxVertexsBufId> progress_short_buf;
    // The fill's end caps: triangle lists about their centre, built for `caps_radius`.
    std::optional<std::vector<Vec2>> left_cap, right_cap;
    std::optional<CtxVertexsBufId> left_cap_buf, right_cap_buf;
    float caps_radius = 0;
    std::optional<SliderShape> thumb;  // built with its left edge at x = 0
    std::optional<SliderShape> thumb_border;
    std::optional<CtxVertexsBufId> thumb_buf, thumb_border_buf;
    AnimationController hover_anime;
    std::optional<CtxVertexsBufId> fill_body_buf;
    std::optional<CtxVertexsBufId> shadow_buf;
    float bar_lay_width = 0;
    float painted_progress = 0;
    bool hovered = false;
    Rect rect;              // from the last layout
    float built_scale = 0;  // the scale the cached shapes were tessellated for
  } st;

  // Stores a new value (clamped to [0, 1]; NaN ignored). A fill shorter than its height is laid out and
  // rendered anew; otherwise the recorded vertices are moved by on_update.
  void set_progress(float progress);
  // Disables or enables the slider: a disabled one takes no hover or pointer input and draws its fill grey;
  // enabling gives back the input a disabled build or an earlier disabling took away.
  void set_disabled(bool disabled);
  // The eased hover value the shadow is drawn with.
  float hover_value() const { return st.hover_anime.value(); }

  std::string debug() const override;
  const UiNode& ui_node() const override { return node; }
  AnyRef as_any() override { return AnyRef::of(*this); }
  UiWidgetList& children() override { return no_children(); }
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override;
  UiLayoutInfo measure_limited(UiLayoutInfo& limits, UiContextMeta& meta) override { return measure(limits, meta); }
  RectPair layout(Rect rect, UiContextData& ctx) override;
  void place(const UiWidgetRect& place, UiContextData& ctx) override;
  void render(UiContextData& ctx) override;
  void on_update(UiWidgetAncestors& ancestors, UiContext& ctx) override;
  WidgetEventControl on_event(BoxedWidgetEvent event, UiWidgetAncestors& ancestors, UiContext& ctx) override;
  void on_animation_frame(uint64_t now_us, UiWidgetAncestors& ancestors, UiContext& ctx) override;

 private:
  // Hover and gesture interest, and the touch flags, as `disabled` and `on_change` allow input.
  void sync_input_interest();
  // The row every piece is centred in.
  SliderRow row() const { return SliderRow{props.track_height, props.progress_height, props.thumb_size.height}; }
  // Offers the value under x to on_change and takes it when the callback answers true.
  void change_from(float x, bool done, UiWidgetAncestors& ancestors, UiContext& ctx);
  // The theme's shadow colour faded by the hover value.
  Color shadow_color(const UiContextData& ctx) const;
  // The shadow's vertices for the current thumb position and hover value.
  std::vector<ColorVertex> shadow_vertices(const UiContextData& ctx) const;
};

}  // namespace kgui
