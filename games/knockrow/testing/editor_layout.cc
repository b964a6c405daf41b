#include "games/knockrow/testing/editor_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <vector>

#include "games/knockrow/gui/widgets/scene_layout_editor/scene_layout_editor.h"
#include "games/knockrow/localization/game_texts.h"
#include "games/knockrow/testing/game_screens.h"
#include "games/knockrow/testing/widget_labels.h"
#include "kgui/app/event_loop.h"
#include "kgui/localization/localization.h"
#include "kgui/testing/offscreen_window.h"
#include "kgui/testing/pinned_font_config.h"
#include "kgui/testing/theme_probe.h"
#include "kgui/testing/widget_probes.h"
#include "kgui/text/font/native_font/font_registry.h"
#include "kgui/ui/ui_context/gpu/ui_pipelines.h"
#include "kgui/ui/ui_widgets/bar_widgets/slider.h"
#include "kgui/ui/ui_widgets/checkbox/checkbox.h"
#include "kgui/ui/ui_widgets/slanted_switcher.h"
#include "kgui/ui/ui_widgets/ui_boxs/styled_box.h"
#include "kgui/ui/ui_widgets/ui_buttons/button.h"
#include "kgui/ui/ui_widgets/ui_texts/text_field.h"
#include "klib/testing/eventually.h"

namespace knockrow::testing {
namespace editor_layout_cc {

using kgui::testing::widgets_of_type;

kgui::Rect scaled(const kgui::Rect& r, float scale) {
  return kgui::Rect{r.left * scale, r.top * scale, r.right * scale, r.bottom * scale};
}

// Where a widget takes the pointer, in pixels at `scale`.
kgui::Rect rect_of(const kgui::UiWidget& w, float scale) {
  kgui::CellLock lock(w.ui_node().cell());
  return scaled(w.ui_node().cell().rect.reactive, scale);
}

// The text id of the nearest label around each slider, checkbox and text field: the first label of the
// nearest ancestor that holds one (a label row holds its label and its controls).
void label_controls(kgui::UiWidget& root, float scale, std::map<uint32_t, kgui::Rect>& out) {
  std::vector<kgui::UiWidget*> ancestors;
  auto visit = [&](auto& self, kgui::UiWidget& w) -> void {
    auto any = w.as_any();
    if (any.downcast<kgui::Slider>() || any.downcast<kgui::CheckboxRaw>() || any.downcast<kgui::TextField>()) {
      for (auto a = ancestors.rbegin(); a != ancestors.rend(); ++a) {
        if (const std::vector<uint32_t> keys = label_keys(**a); !keys.empty()) {
          out.emplace(keys.front(), rect_of(w, scale));
          break;
        }
      }
      return;
    }
    ancestors.push_back(&w);
    kgui::UiWidgetList& kids = w.children();
    for (size_t i = 0; i < kids.len(); ++i) self(self, kids.get_mut(i));
    ancestors.pop_back();
  };
  visit(visit, root);
}

}  // namespace editor_layout_cc

EditorLayout editor_layout(uint32_t width, uint32_t height, gui::EditMode mode) {
  using editor_layout_cc::rect_of;
  using editor_layout_cc::scaled;
  using kgui::testing::widgets_of_type;
  kgui::set_font_registry_config(kgui::testing::pinned_font_config());
  // As the program's window does with its language (English under the tests' C locale): it decides the faces.
  kgui::set_font_language(kgui::font_registry(), "en-US");
  const float scale = kgui::ui_scale_for(1.0f);
  kgui::testing::OffscreenWindow window(width, height, kgpu::TextureFormat::Rgba8Unorm, scale);
  const std::span<const uint8_t> tables[] = {kgui::toolkit_text_table(), game_text_table()};
  window.tree.ctx().meta.text_lookup = std::make_shared<kgui::TextLookup>(kgui::TextLookup::build({"en-US"}, tables));
  window.tree.root().kids.items.push_back(kgui::UiWidgetBox::make<gui::SceneLayoutEditor>(std::nullopt));
  auto* editor = window.tree.root().kids.items.back().as_any().downcast<gui::SceneLayoutEditor>();
  const kgui::Rect all{0, 0, float(width) / scale, float(height) / scale};
  // The panel is built in the first pass; a mode change rebuilds its last section in the next ones. (More than
  // three frames without a device poll overflow the delayed render queue.)
  for (int i = 0; i < 3; ++i) {
    if (i == 1) editor->set_edit_mode(mode);
    window.tree.status_pass();
    window.tree.deliver();
    EXPECT_TRUE(klib::testing::eventually([&] { return editor->shared()->jobs.idle(); }));
    EXPECT_TRUE(window.render([&](kgui::UiContextData& ctx) { kgui::testing::run_passes(*editor, all, ctx); }));
  }

  EditorLayout at;
  at.scale = scale;
  using Button = kgui::ButtonRaw<kgui::ButtonOnClickFull>;
  for (Button* b : widgets_of_type<Button>(*editor)) {
    const std::vector<uint32_t> keys = label_keys(*b);
    if (keys == std::vector<uint32_t>{46}) at.home = rect_of(*b, scale);  // toolkit texts 46 "Home", 40 "Save"
    if (keys == std::vector<uint32_t>{40}) at.save = rect_of(*b, scale);
    if (keys.size() == 1) at.buttons.emplace(keys.front(), rect_of(*b, scale));
  }
  editor_layout_cc::label_controls(*editor, scale, at.controls);
  if (auto cards = widgets_of_type<kgui::Card>(*editor); !cards.empty()) at.card = rect_of(*cards.front(), scale);
  // The Scene Name field stands first; the camera panel's fields (x, y, z) follow.
  if (auto fields = widgets_of_type<kgui::TextField>(*editor); fields.size() > 1) {
    at.scene_name = rect_of(*fields[0], scale);
    at.camera_x = rect_of(*fields[1], scale);
  }
  if (auto switchers = widgets_of_type<kgui::SlantedSwitcher>(*editor); !switchers.empty()) {
    const auto& cells = switchers.front()->st.cell_rects;
    for (size_t i = 0; i < at.edit_modes.size() && i < cells.size(); ++i) at.edit_modes[i] = scaled(cells[i], scale);
  }
  // Auto Height, Snap Grid, Show Grid, Box Select Mode, then the section's As Trigger.
  if (auto boxes = widgets_of_type<kgui::CheckboxRaw>(*editor); boxes.size() > 4)
    at.as_trigger = rect_of(*boxes[4], scale);
  return at;
}

int header_shift(const EditorLayout& layout, const Image& editor) {
  const Box save = box_of(layout.save);
  for (const Box& b : blobs(editor, primary()))
    if (b.contains(save.cx(), save.cy())) return int(std::lround(2.0f * (float(save.cy()) - float(b.cy()))));
  return 0;
}

}  // namespace knockrow::testing
