#pragma once

// RecordingField: a text field for the editing core's tests and benchmarks. It answers its geometry from plain
// members and records the field-side steps the core asks for, in order: "edit", "ime", "rects",
// "before:<text before the caret>|<composed length>", and "user:<text>" or "outside:<text>" for a change.
//
//   RecordingField field(tree.root().node, 16.0f);
//   EdState state(TextLine("", font, 16.0f));
//   field.state = &state;                       // the text a change reports
//   TextEdCommon{state, field}.insert_text("a", ctx);
//   EXPECT_EQ(field.calls.back(), "edit");

#include <array>
#include <string>
#include <vector>

#include "kgui/ui/ui_widgets/ui_texts/text_ed_common.h"

namespace kgui::testing {

class RecordingField final : public TextEdField {
 public:
  RecordingField(UiNode node, float font_size) : node_(std::move(node)), font(font_size) {}

  UiNode node_;
  Rect rect{0, 0, 100, 30};
  FieldPadding pad;
  float font;
  float line_height = 1.2f;
  bool clear_button = false;
  // The handles' bars as last shown (anchor end, caret end); `handles_shown` until the selection ends.
  bool handles_shown = false;
  std::array<Rect, 2> handle_ends{};
  EdState* state = nullptr;
  bool recording = true;  // off for benchmarks
  std::vector<std::string> calls;

  const UiNode& node() const override { return node_; }
  Rect placed_rect() const override { return rect; }
  FieldPadding padding() const override { return pad; }
  float font_size() const override { return font; }
  float line_height_ratio() const override { return line_height; }
  bool clear_button_shown() const override { return clear_button; }
  void show_handles(Rect anchor_end, Rect caret_end) override {
    handles_shown = true;
    handle_ends = {anchor_end, caret_end};
  }
  void hide_handles() override { handles_shown = false; }
  void notify_change(TextChangeOrigin origin) override;
  void notify_edit() override { record("edit"); }
  void sync_ime_cursor_rect(UiContext&) override { record("ime"); }
  void update_selection_rects(UiContext&) override { record("rects"); }
  void sync_text_before_caret(std::string_view before, uint32_t marked) override;

 private:
  void record(std::string call) {
    if (recording) calls.push_back(std::move(call));
  }
};

}  // namespace kgui::testing
