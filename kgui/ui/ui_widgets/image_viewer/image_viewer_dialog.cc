// The viewer in a modal dialog, and its tool bar.

#include <utility>
#include <vector>

#include "kgui/ui/ui_widgets/image_viewer/image_viewer.h"
#include "kgui/ui/ui_widgets/ui_boxs/simple_boxes.h"
#include "kgui/ui/ui_widgets/ui_boxs/styled_box.h"
#include "kgui/ui/ui_widgets/ui_buttons/styled_buttons.h"
#include "kgui/ui/ui_widgets/ui_dialogs/dialog_frame.h"
#include "kgui/ui/ui_widgets/ui_dialogs/dialog_pieces.h"
#include "kgui/ui/ui_widgets/ui_icon/icon.h"

namespace kgui {
namespace {

// Zooming in multiplies by this and zooming out divides by it, so one click each way returns to
// the same zoom: 2 to 2.5 and back to 2.
constexpr float kZoomStep = 1.25f;
constexpr uint8_t kMaskAlpha = 160;

// The button keeps only its `code`, not a viewer pointer. The viewer is looked up among the
// ancestors at click time, so the bar can be built before it is placed in any viewer.
UiWidgetBox tool_button(std::string_view svg, uint8_t code) {
  IconButtonRawProps<ButtonOnClickFull> props;
  // The SVG views passed in point at string literals, which live as long as the program.
  props.child = UiWidgetBox::make<Icon>(IconProps{.size = 16, .icon = IconSvg::of_static(svg)});
  props.radius = 3;
  props.on_click = [code](ButtonRaw<ButtonOnClickFull>&, UiWidgetAncestors& ancestors, UiContext&) {
    ImageViewer::tool_bar_action(code, ancestors);
  };
  return button_with_styled_box(ThemeColor::last_bg(), ThemeColor::fg(), std::move(props));
}

}  // namespace

std::string_view zoom_in_svg() {
  return R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="#0F172A" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round">
  <path d="M3 10.5a7.5 7.5 0 1 0 15 0a7.5 7.5 0 1 0 -15 0M15.803 15.803L21 21M10.5 7.5v6M7.5 10.5h6"/>
</svg>
)svg";
}

std::string_view zoom_out_svg() {
  return R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="#0F172A" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round">
  <path d="M3 10.5a7.5 7.5 0 1 0 15 0a7.5 7.5 0 1 0 -15 0M15.803 15.803L21 21M7.5 10.5h6"/>
</svg>
)svg";
}

std::string_view zoom_reset_svg() {
  return R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="#0F172A" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round">
  <path d="M16.023 9.348h4.992V4.356M2.985 19.644v-4.992h4.992M3.65 9.35a8.25 8.25 0 0 1 13.803 -3.7l3.181 3.182M20.35 14.65a8.25 8.25 0 0 1 -13.803 3.7l-3.182 -3.181"/>
</svg>
)svg";
}

UiWidgetBox make_image_viewer_tool_bar() {
  std::vector<UiWidgetBox> buttons;
  // The codes must match the branches of `tool_bar_action`, and the push order is the order of the
  // buttons in the column.
  buttons.push_back(tool_button(zoom_in_svg(), 0));
  buttons.push_back(tool_button(zoom_out_svg(), 1));
  buttons.push_back(tool_button(zoom_reset_svg(), 2));
  return StyledBoxRaw::padded(BoxInsets{10, 10, 10, 10}, flex_line(false, FlexMainAlign::Start, 0, std::move(buttons)));
}

void ImageViewer::tool_bar_action(uint8_t code, UiWidgetAncestors& ancestors) {
  ImageViewer* viewer = nullptr;
  for (size_t i = 0; i < ancestors.len() && !viewer; ++i) viewer = ancestors.get(i)->as_any().downcast<ImageViewer>();
  // A click whose ancestors hold no viewer is ignored.
  if (!viewer) return;
  const float zoom = viewer->st.zoom;
  // A fitted zoom may lie above the limit: zooming in never lowers it, zooming out never raises it.
  if (code == 0) {
    // At zoom 18 the step gives 22.5, clamped to 20, and is applied. At a fitted 30 the clamp
    // gives 20, which is not above 30, so nothing changes.
    const float z = std::clamp(zoom * kZoomStep, kMinZoom, kMaxZoom);
    if (z > zoom) viewer->zoom_about_centre(z);
  } else if (code == 1) {
    // At 0.06 the step gives 0.048, clamped to 0.05, and is applied. At a fitted 0.03 the clamp
    // gives 0.05, which is not below 0.03, so nothing changes.
    const float z = std::clamp(zoom / kZoomStep, kMinZoom, kMaxZoom);
    if (z < zoom) viewer->zoom_about_centre(z);
  } else {
    // This 1 lasts only until the fit requested by `zoom_need_init` runs in a later pass.
    viewer->st.zoom = 1;
    viewer->st.pan_offset = {};
    viewer->st.zoom_need_init = true;
    // The fit needs a new pass over the node; the in-place vertex rewrite used for pans would not
    // run it.
    viewer->node.mark_dirty(false);
  }
}

// Both parameters are taken by value because they live in the coroutine's frame and must not
// depend on the caller's variables after it suspends.
klib::Future<void> ImageViewer::show_dialog(ImageViewerProps props, UiNode anchor) {
  UiWidgetBox viewer = ImageViewer::new_boxed(std::move(props));
  UiWidgetBox content = UiWidgetBox::make<Expand>(
      ExpandProps{.expand = Axes::BOTH, .force_expand = Axes::BOTH, .child = std::move(viewer)});
  DialogProps settings;
  settings.mask_close = true;
  settings.animation = true;
  settings.bg = ThemeColor::fg_with_alpha(kMaskAlpha);
  settings.trigger_wg = anchor;
  settings.on_close = [](const UiDialogRef& ref) { ref.close(); };
  UiDialogRef ref = show_bare_dialog(std::move(content), std::move(settings), anchor);
  auto closed = ref.on_closed.wait();
  co_await std::move(closed);
}

}  // namespace kgui
