#pragma once

// ImageViewer: a zoomable, pannable view of one picture, still or animated. It fills the rectangle its parent
// gives it, fits the picture (at 0.9 of the scale that just fits) when the picture arrives, zooms by trackpad
// magnification, touch pinch and the optional tool bar, pans by wheel, by drags with momentum and elastic edges,
// and by dragging the scroll bar thumbs that appear along the bottom and right edges while the picture overflows.
//
//   ImageViewerProps props;
//   props.src = klib::ImageSource::from_path("/tmp/cat.png");
//   props.show_tool_bar = true;
//   UiWidgetBox viewer = ImageViewer::new_boxed(std::move(props));   // loads once attached to a tree
//   co_await ImageViewer::show_dialog(std::move(props), anchor);     // or: modal, until the dialog closes
//
// Units: `zoom` maps picture pixels to logical units; `pan_offset` is the viewport's top-left over the zoomed
// picture. Pointer pans and zooms never relayout: they rewrite the vertices recorded by the last render in
// place (`refresh_view`); only installing a picture, a fit and the tool bar's reset mark the node dirty.
//
// Loading (image_viewer_load.cc): attaching the viewer to a tree starts a task that sniffs the source, decodes
// a still picture on the blocking pool or sets up an animation's decode task, and hands the result to the
// viewer on the main thread (`post_widget_call`). Each load has its own abort flag, set when a newer load
// starts or the viewer is dropped; nothing of an aborted load is installed.
//
// Threads: every member runs on the main thread. The load and animation tasks reach the viewer only through
// posted widget calls.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kgui/ui/ui_context/render_operations.h"
#include "kgui/ui/ui_context/texture_binding.h"
#include "kgui/ui/ui_physics/scroll_momentum.h"
#include "kgui/ui/ui_widget/ui_widget.h"
#include "kgui/ui/ui_widget/ui_widget_list.h"
#include "klib/task/future.h"
#include "klib/utils/image_utils/anim_image_decoder.h"
#include "klib/utils/image_utils/types.h"

namespace kgui {

// Where the viewer's log records go.
inline constexpr const char* kImageViewerLogTarget = "kgui::ui::ui_widgets::image_viewer";

struct ScrollbarStyle;

struct ImageViewerProps {
  bool show_tool_bar = false;
  // Replaces the fitted zoom (clamped to 0.05 .. 20).
  std::optional<float> initial_zoom;
  // Taken out when the load starts.
  std::optional<klib::ImageSource> src;
};

// The shared flag of one load: set when the holder is replaced or dropped. The load task keeps a share of the
// flag and hands it to the decoder as its `cancelled` flag.
class AbortStateHolder {
 public:
  AbortStateHolder() = default;
  AbortStateHolder(AbortStateHolder&& other) noexcept : flag_(std::move(other.flag_)) {}
  AbortStateHolder& operator=(AbortStateHolder&& other) noexcept;
  ~AbortStateHolder() { abort(); }

  std::shared_ptr<const std::atomic<uint8_t>> share() const { return flag_; }
  bool aborted() const { return flag_->load() != 0; }

 private:
  void abort() {
    if (flag_) flag_->store(1);
  }
  std::shared_ptr<std::atomic<uint8_t>> flag_ = std::make_shared<std::atomic<uint8_t>>(0);
};

struct PinchZoomTracker {
  float base_zoom = 1.0f;
  float accumulated_delta = 0;
  bool is_active = false;
};

struct WgZoomScrollManager {
  Size content_size;  // the picture size of the last fit, in pixels
  PinchZoomTracker pinch_tracker;
};

struct StaticImageState {
  uint32_t width = 0;
  uint32_t height = 0;
};

struct AnimImageState {
  std::unique_ptr<klib::AnimImgDecodeTask> task;  // dropping it ends the decoding task
  bool first_frame_loaded = false;
};

// Which scroll bar strips a zoomed picture needs in an area.
struct ViewerStrips {
  bool h = false;
  bool v = false;
  float inset_x() const { return v ? kStrip : 0.0f; }
  float inset_y() const { return h ? kStrip : 0.0f; }
  friend bool operator==(const ViewerStrips&, const ViewerStrips&) = default;
  static constexpr float kStrip = 8;
};

// The strips for a picture of `picture` pixels (none: no picture) at `zoom` in `area`.
ViewerStrips viewer_strips(Rect area, std::optional<Size> picture, float zoom);

struct ScrollbarBufIds {
  CtxVertexsBufId track;
  CtxVertexsBufId thumb;
};

struct ScrollbarRenderState {
  bool has_h = false;
  bool has_v = false;
  std::optional<ScrollbarBufIds> h;
  std::optional<ScrollbarBufIds> v;
};

// The coloured geometry of one strip: the track quad and the thumb strip. `track` is the strip's rectangle;
// the horizontal thumb hugs the bottom edge, the vertical one the right edge.
struct StripGeometry {
  std::vector<Vec2> track;
  std::vector<Vec2> thumb;
};
StripGeometry viewer_strip_geometry(const ScrollbarStyle& style, Rect track, bool horizontal, float pos,
                                    float content_len, float scale);

class ImageViewer final : public UiWidget {
 public:
  static constexpr float kMinZoom = 0.05f;
  static constexpr float kMaxZoom = 20.0f;

  explicit ImageViewer(ImageViewerProps props);
  ImageViewer(ImageViewer&&) = delete;
  ~ImageViewer() override;
  static UiWidgetBox new_boxed(ImageViewerProps props) { return UiWidgetBox::make<ImageViewer>(std::move(props)); }

  // Shows a viewer of `props` in a modal dialog anchored at `anchor`; completes once the dialog has closed.
  static klib::Future<void> show_dialog(ImageViewerProps props, UiNode anchor);
  // The tool bar's click: 0 zoom in, 1 zoom out, 2 reset, on the nearest ImageViewer among `ancestors`.
  static void tool_bar_action(uint8_t code, UiWidgetAncestors& ancestors);

  struct State {
    bool zoom_need_init = false;
    bool user_adjusted = false;
    bool is_dragging = false;
    bool is_h_scrolling = false;
    bool is_v_scrolling = false;
    Rect area;
    std::shared_ptr<const TextureBinding> texture;
    AbortStateHolder abort_state;
    float zoom = 0;
    float pinch_base_zoom = 0;
    Offset pan_offset;
    Offset drag_start;
    Offset drag_start_pan;
    Offset last_drag_pos;
    ScrollMomentum2D momentum{ScrollMomentum(ScrollMomentum::Overflow::Bounce),
                              ScrollMomentum(ScrollMomentum::Overflow::Bounce)};
    WgZoomScrollManager zoom_mgr;
    Offset pointer_pos;
    std::variant<std::monostate, StaticImageState, AnimImageState> specific;
  };

  UiNode node = UiNode::create();
  ImageViewerProps props;
  State st;
  std::optional<CtxBitmapsBufId> img_buf_id;
  std::optional<ScrollbarRenderState> scrollbars;

  std::string debug() const override;
  const UiNode& ui_node() const override { return node; }
  AnyRef as_any() override { return AnyRef::of(*this); }
  UiWidgetList& children() override { return tool_bar_; }

  void on_attached(UiContext& ctx) override { start_load(ctx); }
  void prepare(UiContextData& ctx) override;
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override;
  void place(const UiWidgetRect& place, UiContextData& ctx) override;
  void render(UiContextData& ctx) override;
  void on_update(UiWidgetAncestors& ancestors, UiContext& ctx) override;
  WidgetEventControl on_event(BoxedWidgetEvent event, UiWidgetAncestors& ancestors, UiContext& ctx) override;
  void on_animation_frame(uint64_t now_us, UiWidgetAncestors& ancestors, UiContext& ctx) override;
  void broadcast_message(AnyRef message) override;

  // The picture's size in pixels, none without a picture.
  std::optional<Size> picture_size() const;
  ViewerStrips strips() const { return viewer_strips(st.area, picture_size(), st.zoom); }
  Rect viewport_rect() const;
  // Upper bounds of the pan for the installed picture ((0, 0) without one).
  Offset max_pan() const;
  // Zooms to `zoom` (clamped) keeping the picture point under `focus` (relative to the viewport's top-left);
  // false when the change is below 2^-23.
  bool set_zoom(float zoom, Offset focus);
  bool zoom_about_centre(float zoom);
  void stop_motion();
  void clamp_pan_when_idle();
  // Shows a changed zoom or pan: rewrites the recorded picture quad and strips in place, or schedules a render
  // when the strips changed or the recording is stale.
  void refresh_view(UiContextData& ctx);
  Rect image_rect() const;

  // Installation, run on the main thread by the load (image_viewer_load.cc).
  void install_still_image(klib::DecodedImage image, UiContextData& ctx);
  void install_animation(std::unique_ptr<klib::AnimImgDecodeTask> task);
  void deliver_frame(klib::AnimEvent report, UiContextData& ctx);

  // The tool bar (a column of three icon buttons) while shown.
  UiWidget* tool_bar() { return tool_bar_.len() ? &tool_bar_.get_mut(0) : nullptr; }

 private:
  // Takes `src` out of the props and starts its load (when the node is in a tree).
  void start_load(UiContextData& ctx);
  void stop_animation();
  // The zoom and the pan that keeps the picture point under `focus`, without clamping or threshold.
  void apply_zoom(float zoom, Offset focus);
  void fit();
  void place_tool_bar(UiContextData& ctx);
  WidgetEventControl on_gesture(BoxedWidgetEvent event, UiContextData& ctx);
  void draw_picture(UiContextData& ctx, Rect image);
  ScrollbarRenderState render_scrollbars(UiContextData& ctx);
  // Gives the picture a texture of `rgba` rows of its height.
  void set_texture(UiContextData& ctx, uint32_t height, const std::vector<uint8_t>& rgba);

  OptionalChild<UiWidgetBox> tool_bar_;
};

// The load's two decoding steps, blocking (run on the blocking pool). A still picture comes at most `max_side`
// pixels on either axis (the largest texture the device takes); an animation whose canvas is larger is refused.
// An aborted load answers an error.
klib::ImageResult<klib::DecodedImage> decode_viewer_still(const klib::ImageSource& src,
                                                          const std::atomic<uint8_t>& abort,
                                                          std::optional<uint32_t> max_side);
klib::ImageResult<std::unique_ptr<klib::AnimImgDecodeTask>> open_viewer_animation(
    const klib::ImageSource& src, klib::AnimImgDecodeTask::OnEvent on_event, std::optional<uint32_t> max_side);

// The tool bar: zoom in, zoom out and reset icon buttons in a column, padded by 10.
UiWidgetBox make_image_viewer_tool_bar();

// The built-in tool bar icons: 24 x 24 strokes.
std::string_view zoom_in_svg();
std::string_view zoom_out_svg();
std::string_view zoom_reset_svg();

}  // namespace kgui
