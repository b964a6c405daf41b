#include "kgui/ui/ui_widgets/ui_texts/text_ed_common.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "kgui/app/event_loop.h"
#include "kgui/app_event/post_app_event.h"
#include "kgui/testing/clipboard_without_video.h"
#include "kgui/testing/manual_ui_clock.h"
#include "kgui/testing/pinned_font_config.h"
#include "kgui/testing/recorded_toasts.h"
#include "kgui/testing/recording_text_field.h"
#include "kgui/testing/test_tree.h"
#include "kgui/testing/x_child.h"
#include "kgui/text/font/native_font/font_registry.h"
#include "klib/testing/skip_unavailable.h"

namespace kgui {
namespace {

using testing::RecordingField;
using testing::TestTree;

// DejaVu Sans Mono advances 1233/2048 em: at this logical size every character is 10 units wide.
constexpr float kMonoSize = 10.0f * 2048.0f / 1233.0f;

// One field's editing state over a tree's root node.
struct Field {
  explicit Field(TestTree& tree, std::string_view text = "")
      : field(tree.root().node, kMonoSize),
        state(TextLine(text, mono(), kMonoSize * tree.ctx().meta.scale)),
        ctx(tree.ctx()) {
    field.state = &state;
  }
  static FontProperties mono() { return {{FontFamilyKind::Name, "DejaVu Sans Mono"}}; }
  TextEdCommon ed() { return {state, field}; }
  void type(std::string_view chars) {
    for (char c : chars) ed().insert_text(std::string(1, c), ctx);
  }
  float caret_centre() { return ed().content_rect().left + state.caret_pos - state.trans_p; }

  RecordingField field;
  EdState state;
  UiContext& ctx;
};

class TextEdCommonTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { set_font_registry_config(testing::pinned_font_config()); }
};

TEST_F(TextEdCommonTest, EditsAndTheirUndo) {
  struct Case {
    const char* name;
    std::string text;
    uint32_t caret;
    std::optional<uint32_t> anchor;
    std::function<void(TextEdCommon, UiContext&)> edit;
    std::string want;
    uint32_t want_caret;
  };
  using E = TextEdCommon;
  const Case cases[] = {
      {"a paste loses its line breaks, keeps its tab",
       "ab",
       1,
       {},
       [](E e, UiContext& c) { e.insert_text("x\ny\r\n\u2028z\u2029\tw", c); },
       "axyz\twb",
       6},
      {"typing over a selection", "hello", 4, 1, [](E e, UiContext& c) { e.insert_text("X", c); }, "hXo", 2},
      {"nothing but line breaks over a selection removes it", "hello", 1, 4,
       [](E e, UiContext& c) { e.insert_text("\n", c); }, "ho", 1},
      {"backspace by grapheme", "e\u0301x", 3, {}, [](E e, UiContext& c) { e.delete_step(false, false, c); }, "x", 0},
      {"backspace by word", "foo bar", 7, {}, [](E e, UiContext& c) { e.delete_step(false, true, c); }, "foo ", 4},
      {"forward delete by word", "foo bar", 0, {}, [](E e, UiContext& c) { e.delete_step(true, true, c); }, " bar", 0},
      {"delete with a selection removes it", "hello", 1, 3, [](E e, UiContext& c) { e.delete_step(true, false, c); },
       "hlo", 1},
      {"delete to a position before the caret", "hello", 4, {}, [](E e, UiContext& c) { e.delete_to(1, c); }, "ho", 1},
      {"delete all", "hello", 2, {}, [](E e, UiContext& c) { e.delete_all(c); }, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestTree tree;
    Field f(tree, c.text);
    f.state.caret = c.caret;
    f.state.selection = c.anchor;
    c.edit(f.ed(), f.ctx);
    EXPECT_EQ(f.state.ed.text, c.want);
    EXPECT_EQ(f.state.caret, c.want_caret);
    EXPECT_FALSE(f.state.selection);
    EXPECT_FLOAT_EQ(f.state.caret_pos, f.state.ed.x_of_index(c.want_caret));
    EXPECT_EQ(f.field.calls.back(), "edit");
    // One undo gives the text, the caret and the selection back.
    f.ed().undo(f.ctx);
    EXPECT_EQ(f.state.ed.text, c.text);
    EXPECT_EQ(f.state.caret, c.caret);
    EXPECT_EQ(f.state.selection, c.anchor);
    f.ed().redo(f.ctx);
    EXPECT_EQ(f.state.ed.text, c.want);
  }
}

TEST_F(TextEdCommonTest, NothingToDeleteOrTypeChangesNothing) {
  TestTree tree;
  Field f(tree, "ab");
  f.state.caret = 2;
  f.ed().delete_step(true, false, f.ctx);  // at the end
  f.ed().delete_to(2, f.ctx);
  EXPECT_TRUE(f.field.calls.empty());
  f.ed().insert_text("\r\n", f.ctx);  // only line breaks, no selection
  EXPECT_EQ(f.state.ed.text, "ab");
  EXPECT_TRUE(f.state.his.ops.empty());
  Field empty(tree);
  empty.ed().delete_all(empty.ctx);
  EXPECT_TRUE(empty.state.his.ops.empty() && !empty.state.his.merging);
  EXPECT_TRUE(empty.field.calls.empty());
}

TEST_F(TextEdCommonTest, ScrollFollowsTheCaretAndGivesBackRoomWhenDeleting) {
  TestTree tree;
  Field f(tree);  // content from 5 to 95
  f.type("abcdefghijklmnopqrst");
  EXPECT_FLOAT_EQ(f.state.caret_pos, 200);
  EXPECT_FLOAT_EQ(f.state.trans_p, 110);
  EXPECT_FLOAT_EQ(f.caret_centre(), 95);
  for (int k = 1; k <= 12; ++k) {
    f.ed().delete_step(false, false, f.ctx);
    EXPECT_FLOAT_EQ(f.state.trans_p, std::max(0.0f, 200.0f - 10 * k - 90)) << k;
  }
  // Back at the start, the caret scrolls the line the other way.
  f.type("abcdefghijklmnopqrst");
  f.ed().set_caret(0, f.ctx);
  EXPECT_FLOAT_EQ(f.state.trans_p, 0);
  f.ed().set_caret(static_cast<uint32_t>(f.state.ed.text.size()), f.ctx);
  f.ed().set_caret(3, f.ctx);
  EXPECT_FLOAT_EQ(f.caret_centre(), 5);

  // With the clear button the usable edge is 2 units left of its snapped square.
  Field c(tree);
  c.field.clear_button = true;  // content height 20: a square of 18 from 76
  c.type("abcdefghijklmnopqrst");
  EXPECT_FLOAT_EQ(c.caret_centre(), 74);
}

TEST_F(TextEdCommonTest, CaretRectangleAndWhatAFocusedFieldTellsThePlatform) {
  TestTree tree(800, 600, 2);
  struct Width {
    float font;
    float device_px;
  };
  for (const Width w : {Width{4, 0.5f}, Width{7, 1}, Width{16, 2}}) {
    Field f(tree);
    f.field.font = w.font;
    f.ed().layout_caret(f.ctx);
    EXPECT_FLOAT_EQ((f.state.caret_rect.right - f.state.caret_rect.left) * 2, w.device_px) << w.font;
  }

  Field f(tree, "abc");
  f.field.rect = {20, 40, 220, 70};
  testing::ManualUiClock clock(1'000'000);
  tree.sink.take();
  f.ed().set_caret(2, f.ctx);
  EXPECT_TRUE(tree.sink.take().empty());  // unfocused: nothing posted, nothing synced
  EXPECT_TRUE(f.field.calls.empty());

  f.state.st |= kEdFocused;
  f.ed().set_caret(1, f.ctx);
  // Left: 25 + 10 less half the caret's width (font size x 2 / 16 device pixels), top: 45 + 0.1 x font size,
  // both snapped to half units.
  const float width = kMonoSize / 16;
  const Rect want{34.5f, 46.5f, 34.5f + width, 46.5f + kMonoSize};
  EXPECT_EQ(f.state.caret_rect, want);
  auto posted = tree.sink.take();
  ASSERT_EQ(posted.size(), 1u);  // the cursor area is the field's own step ("ime" below)
  const RectF area{want.left, want.top, want.right - want.left, want.bottom - want.top};
  auto* scroll = posted[0].event.get<ev::NodeEvent>();
  ASSERT_TRUE(scroll);
  EXPECT_EQ(*scroll->target, tree.root().node);
  EXPECT_EQ(scroll->data.rect, (RectF{area.x - 16, area.y - 16, area.width + 32, area.height + 32}));
  EXPECT_EQ(f.field.calls, (std::vector<std::string>{"before:a|0", "ime"}));
  EXPECT_EQ(f.state.caret_switch, 1'500'000u);  // the moved caret shows for half a second
  EXPECT_EQ(f.state.caret_ensure_visible_until, 1'050'000u);
  EXPECT_NE(f.state.st & kEdCaretShown, 0);
}

TEST_F(TextEdCommonTest, PointingPlacesTheCaretAndAsksForFocus) {
  TestTree tree;
  Field f(tree, "abcd");
  f.state.selection = 0;
  f.state.caret = 4;
  f.ed().move_caret_to_x(5 + 14, f.ctx);  // on the left half of b
  EXPECT_EQ(f.state.caret, 1u);
  EXPECT_FALSE(f.state.selection);
  EXPECT_NE(tree.root().node.status() & UiNodeStatus::FOCUS_REQUEST, 0);
  tree.status_pass();
  ASSERT_NE(tree.root().node.status() & UiNodeStatus::FOCUSED, 0);
  f.state.st |= kEdFocused;
  f.ed().move_caret_to_x(5 + 26, f.ctx);  // right half of c
  EXPECT_EQ(f.state.caret, 3u);
  EXPECT_EQ(tree.root().node.status() & UiNodeStatus::FOCUS_REQUEST, 0);  // already focused: no request
  f.ed().move_caret_to_x(std::nullopt, f.ctx);
  EXPECT_EQ(f.state.caret, 3u);
}

TEST_F(TextEdCommonTest, SelectingAndHandles) {
  TestTree tree;
  Field empty(tree);
  empty.ed().select_all(empty.ctx);
  EXPECT_FALSE(empty.state.selection);

  Field f(tree, "hello world");
  f.state.caret = 11;
  f.type("!");  // pending typing is committed by the selection
  f.ed().select_all(f.ctx);
  EXPECT_EQ(f.state.selection, 0u);
  EXPECT_EQ(f.state.caret, 12u);
  EXPECT_FALSE(f.state.his.merging);
  EXPECT_FALSE(f.field.handles_shown);

  f.ed().select_to(true, 6, 11, f.ctx);  // a word picked on a touch screen
  ASSERT_TRUE(f.field.handles_shown);
  const float h = kMonoSize * 1.2f;
  EXPECT_EQ(f.field.handle_ends[0], (Rect{5 + 60 - 1 - f.state.trans_p, 5, 5 + 60 + 1 - f.state.trans_p, 5 + h}));
  EXPECT_EQ(f.field.handle_ends[1].left, 5 + 110 - 1 - f.state.trans_p);
  // Turned around: the anchor's bar first, wherever it lies.
  f.ed().select_to(true, 11, 2, f.ctx);
  EXPECT_EQ(f.field.handle_ends[0].left, 5 + 110 - 1 - f.state.trans_p);
  EXPECT_EQ(f.field.handle_ends[1].left, 5 + 20 - 1 - f.state.trans_p);
  // A selection picked with a mouse hides them; so does the end of the selection.
  f.ed().select_to(false, 0, 3, f.ctx);
  EXPECT_FALSE(f.field.handles_shown);
  f.ed().select_to(true, 0, 3, f.ctx);
  f.ed().move_caret_to_x(std::nullopt, f.ctx);
  EXPECT_FALSE(f.field.handles_shown);
}

TEST_F(TextEdCommonTest, TextFromOutsideIsOneUndoableStep) {
  TestTree tree;
  Field f(tree, "old text");
  f.ed().select_to(false, 0, 3, f.ctx);
  f.field.calls.clear();
  f.state.new_text = "brand new";
  f.ed().apply_new_text();
  EXPECT_EQ(f.state.ed.text, "brand new");
  EXPECT_FALSE(f.state.selection);
  EXPECT_EQ(f.state.caret, 9u);
  EXPECT_FALSE(f.state.new_text);
  EXPECT_NE(f.state.st & kEdTextSet, 0);
  EXPECT_EQ(f.field.calls, (std::vector<std::string>{"outside:brand new", "outside:brand new"}));
  f.ed().undo(f.ctx);
  EXPECT_EQ(f.state.ed.text, "old text");
  EXPECT_EQ(f.state.caret, 3u);  // where it was, without the selection the takeover ended
  EXPECT_FALSE(f.state.selection);

  // An anchor left by the old text is clamped into the new one and onto a character boundary.
  Field g(tree, "\u00E9\u00E9");
  g.state.selection = 3;
  g.ed().after_text_set();
  EXPECT_EQ(g.state.selection, 4u);
  g.state.ed.text = "\u00E9";
  g.ed().after_text_set();
  EXPECT_EQ(g.state.selection, 2u);
  EXPECT_EQ(g.state.caret, 2u);
  f.ed().apply_new_text();  // nothing held: nothing happens
  EXPECT_EQ(f.state.ed.text, "old text");
}

TEST_F(TextEdCommonTest, ClipboardWithoutVideo) {
  testing::ClipboardWithoutVideo cb;
  Field f(cb.tree, "abc");
  f.state.caret = 3;
  cb.tree.sink.take();
  f.ed().cut_selection(f.ctx);  // no selection: nothing copied, nothing reported
  EXPECT_TRUE(cb.tree.sink.take().empty());
  EXPECT_EQ(f.state.ed.text, "abc");

  f.ed().select_to(false, 0, 2, f.ctx);
  f.ed().cut_selection(f.ctx);  // the copy fails: the text stays
  EXPECT_EQ(f.state.ed.text, "abc");
  f.ed().paste(f.ctx);
  EXPECT_EQ(f.state.ed.text, "abc");
  cb.tree.deliver();
  EXPECT_TRUE(cb.saw_not_inited_reports(2));
}

// Under X: copy from one field, paste into another through the real clipboard; a 1 MiB paste.
TEST_F(TextEdCommonTest, CopyAndPasteThroughTheX11Clipboard) {
  if (!std::getenv("DISPLAY")) return klib::testing::skip_unavailable("no X display");
  testing::expect_under_x([](testing::ChildChecks& check) {
    TestTree tree;
    testing::RecordedToasts toasts;
    Field from(tree, "copy \u00E9t\u00E9 here");
    Field to(tree, "[]");
    from.ed().select_to(false, 15, 5, from.ctx);
    check(from.ed().copy_selection(), "the copy succeeds");
    to.state.caret = 1;
    to.ed().paste(to.ctx);
    check(to.state.ed.text == "[\u00E9t\u00E9 here]", "the copied text is pasted");
    to.ed().undo(to.ctx);
    check(to.state.ed.text == "[]", "the paste is one undo step");

    from.ed().cut_selection(from.ctx);
    check(from.state.ed.text == "copy ", "a cut removes the selection");
    char* got = SDL_GetClipboardText();
    check(got && std::string(got) == "\u00E9t\u00E9 here", "and puts it on the clipboard");
    SDL_free(got);

    std::string big;
    while (big.size() < (1u << 20)) big += "0123456789abcdef\n";
    check(SDL_SetClipboardText(big.c_str()) == 0, "a 1 MiB text is set");
    Field large(tree);
    large.ed().paste(large.ctx);
    const size_t lines = big.size() / 17;
    check(large.state.ed.text.size() == big.size() - lines, "1 MiB pastes whole, without its line breaks");
    check(large.state.caret == large.state.ed.text.size(), "the caret after it");
    check(std::fabs(large.state.ed.shape_res.meta.total_width - 10.0f * large.state.ed.text.size()) < 1,
          "shaped whole");
  });
}

}  // namespace
}  // namespace kgui
