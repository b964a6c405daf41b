#pragma once

// ImageWidget: a raster picture (PNG, JPEG, GIF, WebP) from a file, shared or static bytes or a provider,
// drawn centred in its box by an object-fit rule. The main thread never decodes:
//
//   auto thumb = ImageWidget::load_source(ImageWidgetProps{
//       .object_fit = ObjectFit::Cover, .src = klib::ImageSource::from_path(png)});
//
// Construction takes a picture already decoded from the same source out of the decoded image registry (the
// widest form, whole or decoded for a box); otherwise the first place submits a load job to the process's
// priority queue, ranked by how near the widget is to the visible area (image_place.h). The job reads the header first
// and hands the size back, so the box has its final size before the pixels arrive; then it decodes (at most the GPU's
// largest 2-D texture on each side; an animation shows its first frame, and one whose canvas exceeds that limit is
// refused) and hands the pixels back. Both go through a spin-locked slot and a request for an update; the
// widget takes them in its update pass. Under the rules whose drawn size follows from the box and the aspect
// ratio alone (Contain, Cover, Fill), a still picture at least twice the drawn size is decoded at about the
// drawn size (a 4000 x 3000 photo in a 100-unit box costs 100 x 75 pixels, and a JPEG decodes at a reduced
// scale), and the box still follows the picture's own size. Such pixels are registered under their decoded
// size, so a widget rebuilt for the same source and box starts from them; when the box later wants more than
// an eighth more pixels on a side, the picture is decoded again for it, the old pixels drawn meanwhile. Large
// textures are uploaded one per frame (image_place.h).
//
// States: no picture (0 x 0) -> probed (its box, nothing drawn) -> decoded (drawn). A failure sets `err` and
// keeps what was known: a corrupt picture keeps its probed box and draws nothing. A picture or a box with a
// side of 0 measures 0 x 0 and draws nothing.
//
// A gesture that `viewer_trigger` accepts opens the picture's source in the image viewer's modal dialog, with
// its tool bar, anchored at the widget.
//
// Lifetime: dropping the widget drops its job's handle (a job not started never runs) and sets the job's
// cancel mark, so a running job hands nothing back and registers nothing. Main thread only, except the job.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "kgui/app_event/recognized_gesture.h"
#include "kgui/ui/ui_widget/ui_widget.h"
#include "kgui/ui/ui_widget/ui_widget_list.h"
#include "kgui/ui/ui_widgets/image_widget/image_place.h"
#include "klib/utils/image_utils/types.h"

namespace kgui {

enum class ObjectFit : uint8_t {
  Contain = 0,    // the whole picture, as large as fits
  Cover = 1,      // the whole box, the picture cut
  Fill = 2,       // the box, ignoring the aspect ratio
  None = 3,       // the picture's own size
  ScaleDown = 4,  // as Contain, never larger than its own size
};

// The drawn size of a picture of logical size `img` in a box of `avail`; 0 x 0 when a side of either is 0
// (or not a number).
Size fit_image_size(ObjectFit fit, Size img, Size avail);

// Whether `viewer_trigger` opens the viewer on `gesture` for a widget placed at `rect`: 1 a double tap or a
// long press, and a tap on a widget larger than 32 units both ways; 2 a tap, a double tap or a long press.
bool viewer_trigger_accepts(uint8_t viewer_trigger, const GestureKind& gesture, Rect rect);

struct ImageWidgetProps {
  ObjectFit object_fit = ObjectFit::Contain;
  std::optional<klib::ImageSource> src;
  float scale = 1;  // applied to the picture's pixel size
  uint8_t viewer_trigger = 0;
  // One picture pixel is one device pixel (divided by the window's scale factor), else one logical unit.
  bool img_px_as_view_px = false;
};

class ImageWidget final : public UiWidget {
 public:
  static ImageWidget load_source(ImageWidgetProps props);
  ImageWidget(ImageWidget&& other) noexcept = default;
  ~ImageWidget() override;

  // The queue that load jobs go to (the process's by default).
  static klib::PrioTaskQue* que;

  UiNode node = UiNode::create();
  ImageWidgetProps props;
  ImageWidgetState st;
  // The picture's own size as its header gives it; the pixels may be fewer (decoded for the box, or within
  // the texture limit).
  std::optional<klib::ImageSize> size;
  uint32_t max_side = 8192;  // the GPU's largest 2-D texture side, from the last place

  std::string debug() const override;
  const UiNode& ui_node() const override { return node; }
  AnyRef as_any() override { return AnyRef::of(*this); }
  UiWidgetList& children() override { return no_children(); }
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override;
  void place(const UiWidgetRect& place, UiContextData& ctx) override;
  void render(UiContextData& ctx) override;
  void on_update(UiWidgetAncestors& ancestors, UiContext& ctx) override;
  WidgetEventControl on_event(BoxedWidgetEvent event, UiWidgetAncestors& ancestors, UiContext& ctx) override;

  // The picture's logical size: from its own size when probed, else from the decoded pixels, else none.
  std::optional<Size> logical_size(const UiContextMeta& meta) const;

 private:
  ImageWidget() = default;
  Rect placed_;
  Size box_;  // the room the last measure offered, logical units
};

}  // namespace kgui
