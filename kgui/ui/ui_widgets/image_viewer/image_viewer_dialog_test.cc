// The viewer in its modal dialog: shown with the dark mask, loaded, driven by its tool bar's buttons, and the
// awaiting task completed by the close.

#include <gtest/gtest.h>

#include <vector>

#include "kgui/testing/dialog_window.h"
#include "kgui/ui/ui_widgets/image_viewer/image_viewer.h"
#include "kgui/ui/ui_widgets/ui_boxs/simple_boxes.h"
#include "klib/utils/image_utils/testing/image_fixtures.h"

namespace kgui {
namespace {

// The widgets from `root` down to the parent of `target`, root first; empty when `target` is not below `root`.
bool path_to(UiWidget& root, const UiWidget* target, std::vector<UiWidget*>& path) {
  // The match is by node rather than by widget address, and the target itself is not added, so
  // `path` ends at its parent.
  if (root.ui_node() == target->ui_node()) return true;
  path.push_back(&root);
  UiWidgetList& kids = root.children();
  for (size_t i = 0; i < kids.len(); ++i) {
    if (path_to(kids.get_mut(i), target, path)) return true;
  }
  // A branch without the target takes its own entry off again, so a failed search leaves `path` as
  // it found it.
  path.pop_back();
  return false;
}

TEST(ImageViewerDialog, ShowsTheViewerZoomsFromItsToolBarAndCompletesOnClose) {
  testing::DialogWindow s;
  const auto png = klib::testing::write_png(klib::testing::PngParams{.width = 40, .height = 20},
                                            klib::testing::pattern_rgba(40, 20));
  ImageViewerProps props{.show_tool_bar = true, .src = klib::ImageSource::from_bytes(png)};
  klib::Task<void> task = klib::AppRuntime::spawn(ImageViewer::show_dialog(std::move(props), s.tree.root().node));
  Dialog& dialog = s.wait_dialog();
  // The 160 repeats `kMaskAlpha`, which is private to the dialog's source file, so the two must
  // change together.
  EXPECT_EQ(dialog.props.bg, ThemeColor::fg_with_alpha(160));
  EXPECT_TRUE(dialog.props.mask_close);
  EXPECT_EQ(dialog.props.trigger_wg, s.tree.root().node);

  const auto viewers = testing::widgets_of_type<ImageViewer>(dialog);
  ASSERT_EQ(viewers.size(), 1u);
  ImageViewer& v = *viewers[0];
  ASSERT_EQ(testing::widgets_of_type<Expand>(dialog).size(), 1u);
  // Decoding runs on another thread, so each round delivers posted calls and then runs the passes.
  // Waiting for `zoom_need_init` to clear ensures that the fit has run before `fitted` is read
  // below.
  ASSERT_TRUE(klib::testing::eventually([&] {
    s.tree.deliver();
    s.tree.status_pass();
    s.tree.frame();
    return v.picture_size().has_value() && !v.st.zoom_need_init;
  })) << "the picture never arrived";
  const float fitted = v.st.zoom;
  ASSERT_GT(fitted, 0);
  const Rect area = v.st.area;
  EXPECT_GT(area.right - area.left, 200) << "the viewer takes the dialog's content area";

  using Button = ButtonRaw<ButtonOnClickFull>;
  // The buttons are indexed by position from here on: 0 zooms in, 1 zooms out, 2 resets.
  const std::vector<Button*> buttons = testing::widgets_of_type<Button>(*v.tool_bar());
  ASSERT_EQ(buttons.size(), 3u);
  // The column sits in the viewer's bottom-right corner, zoom in on top.
  const Rect top = buttons[0]->ui_node().cell().rect.reactive;
  const Rect bottom = buttons[2]->ui_node().cell().rect.reactive;
  EXPECT_LT(top.bottom, bottom.top + 0.5f);
  EXPECT_NEAR(bottom.right, area.right - 10 - 10, 3) << "inside the 10-unit margin and the bar's padding";

  for (const Button* b : buttons) {
    const Rect r = b->ui_node().cell().rect.reactive;
    // The centre of each button is probed, since the viewer lies beneath and takes gestures too.
    const UiNode hit = s.tree.ctx().hit_test((r.left + r.right) / 2, (r.top + r.bottom) / 2, UiNodeInterest::GESTURES);
    EXPECT_EQ(hit, b->ui_node()) << "a tap on a tool-bar button reaches the button, not the viewer under it";
  }

  // Calls the handler directly with a hand-built ancestor chain, which must contain the viewer
  // because the handler searches there for it.
  auto click = [&](size_t i) {
    std::vector<UiWidget*> path;
    ASSERT_TRUE(path_to(dialog, buttons[i], path));
    AncestorsOver ancestors(path, path.size(), [](UiWidget* w) -> UiWidget& { return *w; });
    buttons[i]->props.on_click(*buttons[i], ancestors, s.tree.ctx());
  };
  click(0);
  EXPECT_NEAR(v.st.zoom, std::min(fitted * 1.25f, 20.0f), 1e-5);
  click(1);
  click(1);
  // The limit applies to the first click, before the two divisions: a fitted 18 goes to 20 (not
  // 22.5), then 16, then 12.8.
  EXPECT_NEAR(v.st.zoom, std::min(fitted * 1.25f, 20.0f) / 1.25f / 1.25f, 1e-5);
  click(2);
  // The reset click leaves the zoom at 1; the fitted value returns only once these passes have
  // run.
  s.tree.status_pass();
  s.tree.frame();
  EXPECT_FLOAT_EQ(v.st.zoom, fitted) << "reset fits again";

  // A few delivery rounds give a task that did not wait for the close the chance to finish and be
  // caught.
  for (int i = 0; i < 3; ++i) s.tree.deliver();
  EXPECT_FALSE(task.is_finished()) << "the task waits for the close";
  s.send(testing::escape_event());
  s.finish(std::move(task));
}

}  // namespace
}  // namespace kgui
