#include "kgui/ui/ui_widgets/ui_texts/text_field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kgui/app_event/app_event.h"
#include "kgui/testing/manual_ui_clock.h"
#include "kgui/testing/offscreen_window.h"
#include "kgui/testing/pinned_font_config.h"
#include "kgui/testing/rule_leaf.h"
#include "kgui/testing/test_tree.h"
#include "kgui/text/font/native_font/font_registry.h"
#include "kgui/ui/ui_widgets/ui_buttons/button.h"
#include "kgui/ui/ui_widgets/ui_icon/builtin_icons.h"
#include "kgui/ui/ui_widgets/ui_icon/svg_icon.h"
#include "kgui/ui/ui_widgets/ui_texts/text_selector/text_selector.h"
#include "kgui/ui/ui_widgets/updater_widget/updater_widget.h"

namespace kgui::text_field_test {
namespace {

using testing::TestTree;
using Path = std::vector<UiWidget*>;
using Ancestors = AncestorsOver<Path, decltype([](UiWidget* w) -> UiWidget& { return *w; })>;

std::shared_ptr<const KeyboardEvent> key(KeyCode code, uint32_t mods = 0, KeyState state = KeyState::Pressed) {
  auto k = std::make_shared<KeyboardEvent>();
  k->physical = PhysicalKey::from_code(code);
  k->logical = LogicalKey{LogicalKey::Kind::Named, static_cast<uint32_t>(code), nullptr};
  k->modifiers = KeyModifiers{mods, 0};
  k->pressed_modifiers = k->modifiers;
  k->state = state;
  return k;
}

WidgetEventItem gesture_item(GestureKind kind, PointF at, uint8_t device) {
  auto g = std::make_shared<RecognizedGesture>(
      RecognizedGesture{.ty = std::move(kind), .device_ty = device, .position = at});
  return WidgetEventItem::make<WidgetEventKind::Gesture>(GestureEvent{g, 0});
}

// One field in a window-less tree, laid out at `rect`, with every announcement recorded.
struct Harness {
  explicit Harness(TextFieldProps props = {}, Rect rect = {10, 10, 210, 36.5f}) : rect(rect) {
    field = std::make_unique<TextField>(std::move(props));
    field->props.on_change = [this](std::string_view text, TextOnChangeFrom from) {
      changes.emplace_back(std::string(text), from);
    };
    frame();
  }

  UiContext& ctx() { return tree.ctx(); }
  EdState& ed() { return field->st.st; }
  const std::string& text() { return field->st.st.ed.text; }

  void frame() {
    UiContext& c = ctx();
    field->prepare_wrapper(c);
    UiLayoutInfo limits{{rect.left, rect.top}, rect.right - rect.left, INFINITY};
    field->measure_limited(limits, c.meta);
    const RectPair laid = field->layout_wrapper(rect, c);
    field->place_wrapper(UiWidgetRect{laid.painted, laid.taken}, c);
    c.begin_render_step();
    field->render_wrapper(c);
    // The frame is recorded: the node's layout and render requests are served.
    UiNodeCell::clear(field->ui_node().cell().status, UiNodeStatus::DIRTY | UiNodeStatus::TREE_CHANGED);
  }
  WidgetEventControl send(WidgetEventItem item) { return send_to(*field, std::move(item), {}); }
  // To `w` below the widgets of `path` (from the root down).
  WidgetEventControl send_to(UiWidget& w, WidgetEventItem item, Path path) {
    Ancestors ancestors(path, path.size());
    return w.on_event(BoxedWidgetEvent{std::move(item), w.ui_node().id(), 0}, ancestors, ctx());
  }
  void focus() {
    UiNodeCell::set(field->ui_node().cell().status, UiNodeStatus::FOCUSED);
    send(WidgetEventItem::make<WidgetEventKind::Focus>(true));
  }
  void blur() {
    UiNodeCell::clear(field->ui_node().cell().status, UiNodeStatus::FOCUSED);
    send(WidgetEventItem::make<WidgetEventKind::Focus>(false));
  }
  void type(std::string_view t) { send(WidgetEventItem::make<WidgetEventKind::TextInput>(std::string(t))); }
  void press(KeyCode code, uint32_t mods = 0) { send(WidgetEventItem::make<WidgetEventKind::Key>(key(code, mods))); }

  TestTree tree;
  Rect rect;
  std::unique_ptr<TextField> field;
  std::vector<std::pair<std::string, TextOnChangeFrom>> changes;
};

class TextFieldTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { set_font_registry_config(testing::pinned_font_config()); }
};

TEST_F(TextFieldTest, HeightIsPaddingPlusOneLineAndWidthFillsTheLimitOrTheView) {
  Harness h;
  EXPECT_FLOAT_EQ(h.field->height(), 26.5f);  // 5 + 5 + 11 x 1.5
  UiLayoutInfo bounded{{3, 4}, 120, 500};
  EXPECT_EQ(h.field->measure_limited(bounded, h.ctx().meta), (UiLayoutInfo{{3, 4}, 120, 26.5f}));
  UiLayoutInfo unbounded{{0, 0}, INFINITY, INFINITY};
  const UiLayoutInfo got = h.field->measure_limited(unbounded, h.ctx().meta);
  EXPECT_EQ(got.width, h.ctx().meta.viewport_width);
  EXPECT_EQ(got.height, 26.5f);
  TextFieldProps padded;
  padded.padding = FieldPadding{1, 2, 3, 4};
  EXPECT_FLOAT_EQ(TextField(std::move(padded)).height(), 1 + 3 + 11 * 1.5f);
}

TEST_F(TextFieldTest, AFieldMadeWithTextAnnouncesItOnceAndCannotUndoIt) {
  TextFieldProps props;
  props.text = "abc";
  Harness h(std::move(props));
  EXPECT_EQ(h.changes, (decltype(h.changes){{"abc", TextOnChangeFrom::Outside}}));
  EXPECT_EQ(h.ed().caret, 3u);
  h.focus();
  h.press(KeyCode::KeyZ, kModSuper);  // Ctrl+Z on a fresh field
  EXPECT_EQ(h.text(), "abc");

  Harness empty;
  EXPECT_EQ(empty.changes, (decltype(empty.changes){{"", TextOnChangeFrom::Outside}}));
}

TEST_F(TextFieldTest, ClearTextEmptiesTheFieldAtOnceAsOneUndoableStepAndAnnouncesNothing) {
  Harness h;
  h.focus();
  h.type("hello");
  h.ed().selection = 1;
  h.changes.clear();
  h.field->clear_text();
  EXPECT_EQ(h.text(), "");
  EXPECT_EQ(h.ed().caret, 0u);
  EXPECT_FALSE(h.ed().selection);
  EXPECT_NE(h.field->ui_node().status() & UiNodeStatus::DIRTY, 0);
  h.frame();
  EXPECT_EQ(h.text(), "");
  EXPECT_TRUE(h.changes.empty());
  h.press(KeyCode::KeyZ, kModSuper);
  EXPECT_EQ(h.text(), "hello");  // the undo is the user's edit, announced as such
  EXPECT_EQ(h.changes, (decltype(h.changes){{"hello", TextOnChangeFrom::User}}));

  // Before the first prepare there is no line yet: the empty text replaces the initial one and is announced
  // with the first prepare, as an initial text always is.
  TextFieldProps props;
  props.text = "initial";
  TextField early(std::move(props));
  early.clear_text();
  EXPECT_EQ(early.st.st.new_text, std::optional<std::string>(""));
}

TEST_F(TextFieldTest, TypedTextAndKeys) {
  struct Case {
    const char* name;
    bool accept_tab;
    std::function<void(Harness&)> input;
    std::string want;
    uint32_t want_caret;
  };
  const Case cases[] = {
      {"a line feed inside typed text is dropped", false, [](Harness& h) { h.type("a\nb"); }, "ab", 2},
      {"two backspaces in one text event delete two characters", false,
       [](Harness& h) {
         h.type("abc");
         h.type("\x08\x08");
       },
       "a", 1},
      {"a tab is typed with accept_tab", true,
       [](Harness& h) {
         h.type("a");
         h.press(KeyCode::Tab);
       },
       "a\t", 2},
      {"a tab is passed on without it", false,
       [](Harness& h) {
         h.type("a");
         h.press(KeyCode::Tab);
       },
       "a", 1},
      {"Ctrl+K does nothing", false,
       [](Harness& h) {
         h.type("abc");
         h.press(KeyCode::Home);
         h.press(KeyCode::KeyK, kModControl);
       },
       "abc", 0},
      {"backspace after a left move", false,
       [](Harness& h) {
         h.type("abc");
         h.press(KeyCode::ArrowLeft);
         h.press(KeyCode::Backspace);
       },
       "ac", 1},
      {"typing over a shift-selected character", false,
       [](Harness& h) {
         h.type("abc");
         h.press(KeyCode::ArrowLeft, kModShift);
         h.type("X");
       },
       "abX", 3},
      {"select all then delete", false,
       [](Harness& h) {
         h.type("abc");
         h.press(KeyCode::KeyA, kModSuper);
         h.press(KeyCode::Delete);
       },
       "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextFieldProps props;
    props.accept_tab = c.accept_tab;
    Harness h(std::move(props));
    h.focus();
    c.input(h);
    EXPECT_EQ(h.text(), c.want);
    EXPECT_EQ(h.ed().caret, c.want_caret);
  }
}

TEST_F(TextFieldTest, TabWithoutAcceptTabIsPassedOnAndSelectAllOnEmptySelectsNothing) {
  Harness h;
  h.focus();
  EXPECT_EQ(h.send(WidgetEventItem::make<WidgetEventKind::Key>(key(KeyCode::Tab))).code, WidgetEventCode::Proceed);
  h.press(KeyCode::KeyA, kModSuper);
  EXPECT_FALSE(h.ed().selection);
}

TEST_F(TextFieldTest, TypingMergesIntoOneUndoStepAndACaretMoveSplitsIt) {
  Harness h;
  h.focus();
  h.type("ab");
  h.press(KeyCode::ArrowLeft);
  h.type("X");  // aXb
  h.press(KeyCode::KeyZ, kModSuper);
  EXPECT_EQ(h.text(), "ab");
  EXPECT_EQ(h.ed().caret, 1u);
  h.press(KeyCode::KeyZ, kModSuper);
  EXPECT_EQ(h.text(), "");
  h.press(KeyCode::KeyZ, kModSuper | kModShift);
  EXPECT_EQ(h.text(), "ab");

  // Undo gives back the anchor and caret of a replaced selection.
  h.press(KeyCode::KeyA, kModSuper);
  h.type("Q");
  h.press(KeyCode::KeyZ, kModSuper);
  EXPECT_EQ(h.text(), "ab");
  EXPECT_EQ(h.ed().selection, 0u);
  EXPECT_EQ(h.ed().caret, 2u);
  EXPECT_EQ(h.changes.back().second, TextOnChangeFrom::User);
}

TEST_F(TextFieldTest, HooksSeeKeysFirst) {
  std::vector<std::string> commits;
  std::vector<TextFieldEv::Kind> evs;
  TextFieldProps props;
  props.on_commit = [&](std::string_view text, const UiContextMeta&) { commits.emplace_back(text); };
  props.on_ev = [&](const TextFieldEv& ev, TextField&, UiWidgetAncestors&, UiContext&) { evs.push_back(ev.kind); };
  Harness h(std::move(props));
  h.focus();
  h.type("go");
  h.press(KeyCode::Enter);
  EXPECT_EQ(commits, std::vector<std::string>{"go"});

  h.send(WidgetEventItem::make<WidgetEventKind::Key>(key(KeyCode::ArrowUp)));
  h.send(WidgetEventItem::make<WidgetEventKind::Key>(key(KeyCode::ArrowDown, 0, KeyState::Released)));
  h.blur();
  using K = TextFieldEv::Kind;
  EXPECT_EQ(evs, (std::vector<K>{K::Focused, K::Key, K::Key, K::Blurred}));

  // An intercept answering true for Enter keeps on_commit from running; it may replace itself meanwhile.
  int intercepted = 0;
  h.field->props.intercept_key_ev = [&](TextField& f, const KeyboardEvent& k) {
    ++intercepted;
    f.props.intercept_key_ev = [&](TextField&, const KeyboardEvent&) { return ++intercepted > 0; };
    return k.physical.code() == KeyCode::Enter;
  };
  EXPECT_EQ(h.send(WidgetEventItem::make<WidgetEventKind::Key>(key(KeyCode::Enter))).code, WidgetEventCode::Stop);
  EXPECT_EQ(h.send(WidgetEventItem::make<WidgetEventKind::Key>(key(KeyCode::Enter))).code, WidgetEventCode::Stop);
  EXPECT_EQ(intercepted, 2);
  EXPECT_EQ(commits.size(), 1u);
  EXPECT_EQ(h.text(), "go");
}

TEST_F(TextFieldTest, PlaceholderShowsWheneverTheLineIsEmpty) {
  for (const bool with_text : {false, true}) {
    SCOPED_TRACE(with_text ? "built with text" : "built empty");
    TextFieldProps props;
    props.placeholder = UiStr("Search");
    if (with_text) props.text = "ab";
    Harness h(std::move(props));
    EXPECT_EQ(h.field->st.placeholder.has_value(), !with_text);
    h.focus();
    h.type("x");
    h.type("\x08\x08\x08");
    h.frame();
    ASSERT_TRUE(h.field->st.placeholder);
    EXPECT_EQ(h.field->st.placeholder->text, "Search");
  }
}

TEST_F(TextFieldTest, ALongLineScrollsToKeepTheCaretInViewAndBackWhenShortened) {
  Harness h({}, Rect{0, 0, 60, 26.5f});
  h.focus();
  h.type("abcdefghijklmnopqrstuvwxyz");
  h.frame();
  const Rect content = h.field->content_rect();
  const float caret_x = content.left + h.ed().caret_pos - h.ed().trans_p;
  EXPECT_GT(h.ed().trans_p, 0);
  EXPECT_LE(caret_x, content.right);
  EXPECT_GE(caret_x, content.left);
  h.press(KeyCode::Home);
  h.frame();
  EXPECT_EQ(h.ed().trans_p, 0);
  h.press(KeyCode::End);
  for (int i = 0; i < 26; ++i) h.press(KeyCode::Backspace);
  h.frame();
  EXPECT_EQ(h.ed().trans_p, 0);
}

TEST_F(TextFieldTest, TheWheelScrollsTheLineAndPassesOnWhatIsLeft) {
  Harness h({}, Rect{0, 0, 60, 26.5f});
  h.focus();
  h.type("abcdefghijklmnopqrstuvwxyz");
  h.frame();
  const float scrolled = h.ed().trans_p;
  ASSERT_GT(scrolled, 0);
  WidgetEventControl r = h.send(WidgetEventItem::make<WidgetEventKind::Scroll>(Offset{scrolled + 40, 7}));
  EXPECT_EQ(h.ed().trans_p, 0);
  ASSERT_EQ(r.code, WidgetEventCode::Bubble);
  EXPECT_FLOAT_EQ(r.event->item.get<WidgetEventKind::Scroll>()->x, 40);
  EXPECT_EQ(r.event->item.get<WidgetEventKind::Scroll>()->y, 7);
  // At the left end already: passed on unchanged.
  r = h.send(WidgetEventItem::make<WidgetEventKind::Scroll>(Offset{10, 0}));
  EXPECT_EQ(r.code, WidgetEventCode::Proceed);
  EXPECT_EQ(r.event->item.get<WidgetEventKind::Scroll>()->x, 10);
}

TEST_F(TextFieldTest, TheCaretShowsAtOnceAfterAMoveThenBlinksByPatchingItsVertices) {
  testing::ManualUiClock clock(1'000'000);
  Harness h;
  h.focus();
  h.type("ab");
  h.frame();
  EXPECT_TRUE(h.ed().st & kEdCaretShown);
  ASSERT_TRUE(h.field->st.caret_vs);
  const uint64_t due = h.ed().caret_switch;
  EXPECT_EQ(due, clock.now() + 500'000);
  Path path;
  Ancestors ancestors(path, 0);
  h.field->on_animation_frame(due - 1, ancestors, h.ctx());
  EXPECT_TRUE(h.ed().st & kEdCaretShown);
  h.field->on_animation_frame(due, ancestors, h.ctx());
  EXPECT_FALSE(h.ed().st & kEdCaretShown);
  EXPECT_EQ(h.ed().caret_switch, due + 500'000);
  // The recorded caret is now transparent, rewritten in place.
  const auto& range = *h.field->st.caret_vs;
  EXPECT_EQ(h.ctx().render_buffers.colored[range.start].color, (Color{0, 0, 0, 0}).packed());

  // With a selection there is no caret and no blink.
  h.press(KeyCode::KeyA, kModSuper);
  h.frame();
  EXPECT_FALSE(h.field->st.caret_vs);
  const uint8_t before = h.ed().st;
  h.field->on_animation_frame(due + 2'000'000, ancestors, h.ctx());
  EXPECT_EQ(h.ed().st, before);
}

TEST_F(TextFieldTest, BlurClearsTheCompositionAndHidesTheCaret) {
  Harness h;
  h.focus();
  h.type("a");
  EXPECT_EQ(h.send(WidgetEventItem::make<WidgetEventKind::Preedit>(Preedit{"にほ", 3, 0})).code, WidgetEventCode::Stop);
  EXPECT_EQ(h.field->st.ime_preedit.text, "にほ");
  EXPECT_EQ(h.field->st.ime_preedit.cursor_range, (std::pair<uint64_t, uint64_t>{0, 3}));
  EXPECT_EQ(h.text(), "a");  // the composition is not part of the line
  h.blur();
  EXPECT_TRUE(h.field->st.ime_preedit.text.empty());
  EXPECT_EQ(h.ed().st & (kEdFocused | kEdCaretShown), 0);
  EXPECT_EQ(h.ed().caret_switch, UINT64_MAX);
  h.frame();
  EXPECT_FALSE(h.field->st.caret_vs);
}

TEST_F(TextFieldTest, TheCompositionBoxSitsAboveTheCaretInsideTheClip) {
  struct Case {
    const char* name;
    Rect field;
    std::string composition;
  };
  const Case cases[] = {
      {"room above: on the line top, right of the caret", {100, 100, 300, 126.5f}, "\u306b\u307b"},
      {"at the window's top: pushed down into it", {100, 0, 300, 26.5f}, "\u306b\u307b"},
      {"wider than the window: the left edge wins", {700, 100, 800, 126.5f}, std::string(300, 'w')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h({}, c.field);
    h.focus();
    h.type("ab");
    h.send(WidgetEventItem::make<WidgetEventKind::Preedit>(Preedit{c.composition, 0, 0}));
    h.frame();
    const ImePreeditState& p = h.field->st.ime_preedit;
    ASSERT_TRUE(p.cached);
    EXPECT_EQ(p.preedit_layout.font_size, 12);  // 11 - 2, raised to the floor of 12
    const Rect bg = p.preedit_layout.bg_rect;
    const Rect clip = h.ctx().viewport();
    EXPECT_GE(bg.left, clip.left + 1);
    EXPECT_GE(bg.top, clip.top + 1);
    const float line_top = c.field.top + 8;  // 5 + 0.25 x 11, on the pixel grid
    if (c.field.top >= 100 && c.composition.size() < 10) {
      EXPECT_FLOAT_EQ(bg.bottom + 1, line_top);
      EXPECT_FLOAT_EQ(bg.left - 1, h.field->caret_rect(1).right);
    }
    if (bg.right - bg.left + 2 <= clip.right - clip.left) {
      EXPECT_LE(bg.right + 1, clip.right);
    }
    EXPECT_EQ(p.preedit_layout.preedit_rect.left, bg.left + 3);
  }
}

TEST_F(TextFieldTest, TheInputContextIsAWindowOfWholeWordsEndingAtTheCaret) {
  struct Case {
    const char* name;
    std::string line;
    uint32_t want_start;
  };
  const std::string many_words = "alpha beta gamma delta epsilon zeta eta theta";  // 45 bytes
  const Case cases[] = {
      {"a short line: all of it", "hello world", 0},
      {"back word by word to 32 bytes", many_words, 11},  // "delta ... theta" is 28 bytes: one word more
      {"one long word: cut to 256 bytes", std::string(300, 'x'), 44},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.focus();
    h.type(c.line);
    EXPECT_EQ(h.field->st.sync_st.start, c.want_start);
    EXPECT_EQ(h.field->st.sync_st.text, c.line.substr(c.want_start));
  }
}

TEST_F(TextFieldTest, WithNothingFocusedAFallbackFieldTakesEveryLetterTheFirstIncluded) {
  Harness h(TextFieldProps{.input_layer_fallback = true});
  std::string typed;
  for (const char* letter : {"h", "i"}) {
    // The press takes the focus; the letter follows as text before the focus change arrives.
    EXPECT_EQ(h.send(WidgetEventItem::make<WidgetEventKind::Key>(key(KeyCode::KeyH))).code, WidgetEventCode::Stop);
    h.type(letter);
  }
  EXPECT_EQ(h.text(), "hi");
  EXPECT_TRUE(h.field->ui_node().status() & UiNodeStatus::FOCUS_REQUEST);
}

// Runs the widget calls the field posted (its own closures), as the window does after the frame; how many.
int run_posted_calls(Harness& h) {
  int ran = 0;
  for (auto& posted : h.tree.sink.take()) {
    if (auto* call = posted.event.get<ev::RunOnWidget>()) {
      Path path;
      Ancestors ancestors(path, 0);
      const WidgetCallArgs args{*h.field, ancestors, h.ctx()};
      call->f(&args);
      ++ran;
    }
  }
  return ran;
}

TEST_F(TextFieldTest, TheClearButtonComesOneFrameAfterTheFirstCharacterAndGoesOneFrameAfterTheLast) {
  Harness h;
  h.focus();
  h.tree.sink.take();
  h.type("a");
  h.frame();
  EXPECT_FALSE(h.field->st.show_clear_btn);
  EXPECT_EQ(h.field->children().len(), 0u);
  ASSERT_EQ(run_posted_calls(h), 1);
  EXPECT_TRUE(h.field->st.show_clear_btn);
  h.frame();
  ASSERT_EQ(h.field->children().len(), 1u);
  // Content 15 .. 31.5: the square's 0.9 x 16.5 rounds to 15 device pixels, less 2.
  EXPECT_EQ(h.field->st.clear_btn.icon_size, 13);
  const Rect button = h.field->children().get_mut(0).ui_node().cell().rect.reactive;
  EXPECT_EQ(button, (Rect{189, 16, 204, 31}));  // centred 8.25 left of the content right, 205

  // A long line keeps the caret left of the button.
  h.type("abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz");
  h.frame();
  const float caret_centre = h.field->content_rect().left + h.ed().caret_pos - h.ed().trans_p;
  EXPECT_LE(caret_centre, button.left - 2 + 0.5f);

  // Its click removes the whole text as one edit.
  const std::string long_text = h.text();
  auto* clear = h.field->children().get_mut(0).as_any().downcast<ButtonRaw<ButtonOnClick>>();
  ASSERT_TRUE(clear);
  clear->invoke_on_click();
  EXPECT_EQ(run_posted_calls(h), 1);
  EXPECT_EQ(h.text(), "");
  EXPECT_EQ(h.ed().caret, 0u);
  EXPECT_EQ(h.changes.back(), (std::pair<std::string, TextOnChangeFrom>{"", TextOnChangeFrom::User}));
  h.press(KeyCode::KeyZ, kModSuper);
  EXPECT_EQ(h.text(), long_text);

  h.press(KeyCode::KeyA, kModSuper);
  h.press(KeyCode::Backspace);
  h.frame();
  EXPECT_TRUE(h.field->st.show_clear_btn);
  ASSERT_EQ(run_posted_calls(h), 1);
  EXPECT_FALSE(h.field->st.show_clear_btn);
  EXPECT_EQ(h.field->children().len(), 0u);
}

// A long text arriving in one go (a paste, or letters typed faster than a frame) into an empty field: the clear
// button comes after it, and the line at once makes room for it, the end of the text left of the button.
TEST_F(TextFieldTest, ALongTextArrivingAtOnceMakesRoomForTheClearButtonThatFollowsIt) {
  Harness h;
  h.focus();
  h.type("abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz");
  h.frame();
  ASSERT_FALSE(h.field->st.show_clear_btn);
  ASSERT_EQ(run_posted_calls(h), 1);
  ASSERT_TRUE(h.field->st.show_clear_btn);
  const Rect square = clear_button_square(h.field->content_rect(), h.ctx().meta.scale);
  auto line_end = [&] {
    return h.field->content_rect().left + h.ed().ed.shape_res.meta.total_width / h.ctx().meta.scale - h.ed().trans_p;
  };
  EXPECT_LE(line_end(), square.left - 2 + 0.5f);
  h.frame();
  EXPECT_LE(line_end(), square.left - 2 + 0.5f);

  // Scrolled back to its start, the line runs on past the button: it is cut 2 units left of it.
  h.press(KeyCode::Home);
  h.frame();
  EXPECT_EQ(h.ed().trans_p, 0);
  EXPECT_EQ(h.field->line_rect(h.ctx().meta.scale), (Rect{h.field->content_rect().left, h.field->content_rect().top,
                                                          square.left - 2, h.field->content_rect().bottom}));
  // The wheel scrolls the end no further than to that edge.
  h.send(WidgetEventItem::make<WidgetEventKind::Scroll>(Offset{-1000, 0}));
  EXPECT_NEAR(line_end(), square.left - 2, 0.01f);
}

TEST_F(TextFieldTest, TheClearIconIsADiagonalCross) {
  std::vector<uint8_t> px;
  ASSERT_TRUE(SvgIcon::parse(clear_cross_svg(), 24, px).has_value());
  ASSERT_EQ(px.size(), 24u * 24);  // one coverage byte per pixel
  const auto alpha = [&](int x, int y) { return px[y * 24 + x]; };
  EXPECT_GT(alpha(12, 12), 200);  // where the arms cross
  EXPECT_GT(alpha(7, 7), 200);
  EXPECT_GT(alpha(16, 7), 200);
  EXPECT_EQ(alpha(12, 4), 0);  // between two arms
  EXPECT_EQ(alpha(2, 2), 0);   // beyond an arm's end
}

TEST_F(TextFieldTest, ADisabledFieldNeverShowsTheClearButton) {
  TextFieldProps props;
  props.disabled = true;
  props.text = "abc";
  Harness h(std::move(props));
  h.frame();
  EXPECT_EQ(run_posted_calls(h), 0);
  EXPECT_FALSE(h.field->st.show_clear_btn);
  EXPECT_EQ(h.field->st.clear_btn.icon, nullptr);
}

TEST_F(TextFieldTest, AnUpdaterWrappedFieldKeepsItsHeightRuleAndTakesTextsFromOtherThreads) {
  TestTree tree;
  UpdaterWidget<TextField> wrapper(std::in_place, TextFieldProps{.padding = FieldPadding{2, 0, 4, 0}});
  testing::RuleCalls rules;
  wrapper.size_rules(tree.ctx().meta, rules);
  EXPECT_EQ(rules.flat(), (std::vector<SizeRule>{{SizeRuleTag::HeightExact, 2 + 4 + 11 * 1.5f}}));
  UpdaterWidgetRef<TextField, NoUpdaterValue> ref = wrapper.new_ref();
  std::thread([&] { ref.queue_update([](TextField& f) { f.st.st.new_text = "from afar"; }); }).join();
  Path path;
  Ancestors ancestors(path, 0);
  wrapper.on_update(ancestors, tree.ctx());
  wrapper.prepare_wrapper(tree.ctx());
  EXPECT_EQ(wrapper.widget.st.st.ed.text, "from afar");
}

TEST_F(TextFieldTest, TheSelectionBandHasOneSpanPerShapedRun) {
  Harness h;
  h.focus();
  h.type("abc \u05d0\u05d1\u05d2");  // a left-to-right run, a space, a right-to-left run
  const float total = h.ed().ed.shape_res.meta.total_width;
  h.press(KeyCode::KeyA, kModSuper);
  float sum = 0;
  for (const auto& [x0, x1] : h.field->st.selections) {
    EXPECT_LT(x0, x1);
    sum += x1 - x0;
  }
  EXPECT_GE(h.field->st.selections.size(), 2u);
  EXPECT_FLOAT_EQ(sum, total);

  // The first Hebrew letter, drawn at the right end of its run.
  const uint32_t alef = 4;
  h.field->st.st.selection = alef;
  h.field->st.st.caret = alef + 2;
  h.field->update_selection_rects(h.ctx());
  ASSERT_EQ(h.field->st.selections.size(), 1u);
  EXPECT_FLOAT_EQ(h.field->st.selections[0].second, total);
  EXPECT_GT(h.field->st.selections[0].first, h.ed().ed.x_of_index(3));
}

TEST_F(TextFieldTest, TheCaretIsThinnerOnSmallTextInDevicePixels) {
  struct Case {
    float font_size, scale, want_device_width;
  };
  const Case cases[] = {{22, 1, 1.375f}, {11, 1, 1.0f}, {11, 2, 1.375f}, {4, 2, 0.5f}, {8, 1, 0.5f}};
  Harness h;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.font_size << " at scale " << c.scale);
    h.field->st.t_style.font_size = c.font_size;
    const Rect caret = h.field->caret_rect(c.scale);
    EXPECT_FLOAT_EQ((caret.right - caret.left) * c.scale, c.want_device_width);
    EXPECT_FLOAT_EQ(caret.bottom - caret.top, c.font_size);
  }
}

// A platform request built from the field's own input context, as the platform would send it.
std::shared_ptr<TextInputRequest> request(Harness& h, TextInputRequest::Kind kind, std::string text, uint32_t a = 0,
                                          uint32_t b = 0) {
  const TextInputSyncState& sync = h.field->st.sync_st;
  return std::make_shared<TextInputRequest>(
      TextInputRequest{kind, 9, std::move(text), a, b, TextInputSnapshot{sync.text, sync.start, sync.marked_len}});
}

TEST_F(TextFieldTest, MarkedTextIsReplacedInTheLineUntilUnmarked) {
  using K = TextInputRequest::Kind;
  Harness h;
  h.focus();
  h.type("x");
  EXPECT_EQ(h.send(WidgetEventItem::make<WidgetEventKind::TextInputRequest>(request(h, K::SetMarked, "ab"))).code,
            WidgetEventCode::Stop);
  EXPECT_EQ(h.text(), "xab");
  EXPECT_EQ(h.ed().marked_len, 2u);
  EXPECT_EQ(h.field->st.sync_st.ver, 9u);
  h.send(WidgetEventItem::make<WidgetEventKind::TextInputRequest>(request(h, K::SetMarked, "か")));
  EXPECT_EQ(h.text(), "xか");
  EXPECT_EQ(h.ed().marked_len, 3u);
  EXPECT_EQ(h.ed().caret, 4u);
  h.send(WidgetEventItem::make<WidgetEventKind::TextInputRequest>(request(h, K::Unmark, "")));
  EXPECT_EQ(h.text(), "xか");
  EXPECT_EQ(h.ed().marked_len, 0u);
  // Typing after it goes after it; a delete request removes one character.
  h.send(WidgetEventItem::make<WidgetEventKind::TextInputRequest>(request(h, K::Insert, "y")));
  EXPECT_EQ(h.text(), "xかy");
  h.send(WidgetEventItem::make<WidgetEventKind::TextInputRequest>(request(h, K::DeleteBackward, "")));
  h.send(WidgetEventItem::make<WidgetEventKind::TextInputRequest>(request(h, K::DeleteBackward, "")));
  EXPECT_EQ(h.text(), "x");
}

TEST_F(TextFieldTest, ReplaceRequestsOutsideTheLineOrOnAStaleSnapshotChangeNothing) {
  using K = TextInputRequest::Kind;
  const std::string long_line(300, 'a');  // the input context's window then starts past 0
  struct Case {
    const char* name;
    std::string line;
    uint32_t a, b;
    int start_skew;
    std::string want;
  };
  const Case cases[] = {
      {"a range inside the line", "hello", 1, 3, 0, "hEYlo"},
      {"a stale snapshot start", "hello", 1, 3, 1, "hello"},
      {"ends the wrong way round", "hello", 3, 1, 0, "hello"},
      {"an end past the line", "hello", 1, 6, 0, "hello"},
      {"an end inside a character", "h\u00e9llo", 1, 2, 0, "h\u00e9llo"},
      {"ends that wrap around in 32 bits", long_line, 0xFFFFFFFFu - 43, 0xFFFFFFFFu - 40, 0, long_line},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.focus();
    h.type(c.line);
    auto req = request(h, K::Replace, "EY", c.a, c.b);
    req->snapshot.start += c.start_skew;
    h.send(WidgetEventItem::make<WidgetEventKind::TextInputRequest>(req));
    EXPECT_EQ(h.text(), c.want);
  }
}

TEST_F(TextFieldTest, TheCursorAreaIsPostedUnlessTheInputMethodIsDisabled) {
  for (const bool ime_disabled : {false, true}) {
    SCOPED_TRACE(ime_disabled ? "ime_disabled" : "input method wanted");
    TextFieldProps props;
    props.ime_disabled = ime_disabled;
    Harness h(std::move(props));
    h.focus();
    h.tree.sink.take();
    h.press(KeyCode::KeyA);  // no command: the letter comes as text
    h.type("a");
    std::vector<ev::ImeCursorArea> areas;
    std::vector<bool> allowed;
    for (auto& posted : h.tree.sink.take()) {
      if (auto* a = posted.event.get<ev::ImeCursorArea>()) areas.push_back(*a);
      if (auto* a = posted.event.get<ev::ImeAllowed>()) allowed.push_back(a->allowed);
    }
    if (ime_disabled) {
      EXPECT_TRUE(areas.empty());
      EXPECT_EQ(allowed, std::vector<bool>{false});  // the key tells the platform again
    } else {
      ASSERT_FALSE(areas.empty());
      const Rect caret = h.field->caret_rect(1);
      EXPECT_EQ(areas.back().area, (RectF{caret.left, 15, caret.right - caret.left, 16.5f}));
      EXPECT_TRUE(allowed.empty());
    }
  }
}

}  // namespace
}  // namespace kgui::text_field_test

namespace kgui::text_field_test {
namespace {

// A touch long press or double tap shows the handles and the Clear/Copy/Cut/Paste bar; a mouse double click
// selects the word without them. The handles drag the selection's ends; a tap on the selector hides it and keeps
// the selection; a caret move hides it; "Clear" empties the field as one undoable edit and hides it.
// Shift with a click, single or double, extends the selection from the caret to the pointer; another modifier on
// a double click selects no word.
TEST_F(TextFieldTest, ShiftClickExtendsTheSelectionAndOtherModifiedClicksLeaveIt) {
  TextFieldProps props;
  props.text = "rows of tiles";
  Harness h(std::move(props));
  h.focus();
  const float scale = h.ctx().meta.scale;
  auto at = [&](uint32_t i) {
    return PointF{h.field->content_rect().left + h.ed().ed.x_of_index(i) / scale - h.ed().trans_p + 0.5f, 20};
  };
  auto range = [&] {
    const EdState& e = h.ed();
    return e.selection ? std::pair{std::min(*e.selection, e.caret), std::max(*e.selection, e.caret)}
                       : std::pair{e.caret, e.caret};
  };
  using Range = std::pair<uint32_t, uint32_t>;
  auto click = [&](uint32_t mods, uint16_t tap_idx, uint32_t i) {
    h.ctx().meta.key_modifiers.state = mods;
    h.send(gesture_item(gesture::RawTap{tap_idx, at(i)}, at(i), 0));
  };
  click(0, 0, 2);
  EXPECT_EQ(range(), (Range{2, 2}));
  click(kModShift, 0, 6);
  EXPECT_EQ(range(), (Range{2, 6}));
  click(kModShift, 1, 10);
  EXPECT_EQ(range(), (Range{2, 10}));
  click(kModSuper, 1, 1);  // Ctrl+double click on "rows": no word selected
  EXPECT_EQ(range(), (Range{2, 10}));
  click(0, 1, 1);
  EXPECT_EQ(range(), (Range{0, 4}));
}

TEST_F(TextFieldTest, TheSelectorOfATouchSelection) {
  TextFieldProps props;
  props.text = "rows of tiles";
  Harness h(std::move(props));
  h.focus();
  TextField& f = *h.field;
  const float scale = h.ctx().meta.scale;
  auto x_at = [&](uint32_t i) { return f.content_rect().left + h.ed().ed.x_of_index(i) / scale - h.ed().trans_p; };
  auto range = [&] {
    const EdState& e = h.ed();
    return e.selection ? std::pair{std::min(*e.selection, e.caret), std::max(*e.selection, e.caret)}
                       : std::pair{e.caret, e.caret};
  };
  using Range = std::pair<uint32_t, uint32_t>;
  auto selector = [&]() -> TextSelector* {
    UiWidgetList& kids = f.children();
    return kids.len() == 0 ? nullptr : kids.get_mut(kids.len() - 1).as_any().downcast<TextSelector>();
  };
  const PointF on_of{(x_at(5) + x_at(7)) / 2, 20};

  EXPECT_EQ(h.send(gesture_item(gesture::RawTap{1, on_of}, on_of, 0)).code,
            WidgetEventCode::Stop);  // a mouse double click
  EXPECT_EQ(range(), (Range{5, 7}));
  EXPECT_EQ(selector(), nullptr);
  EXPECT_EQ(h.send(gesture_item(gesture::DoubleTap{on_of}, on_of, 2)).code, WidgetEventCode::Stop);
  EXPECT_EQ(range(), (Range{5, 7}));
  TextSelector* sel = selector();
  ASSERT_NE(sel, nullptr);
  EXPECT_EQ(sel->parts.options.keys, (std::vector<uint8_t>{0, 1, 2, 3}));
  SelectorHandle* hd = sel->parts.handles;
  EXPECT_FLOAT_EQ(std::min(hd[0].st.hited_bottom_center.x, hd[1].st.hited_bottom_center.x), x_at(5));
  EXPECT_FLOAT_EQ(std::max(hd[0].st.hited_bottom_center.x, hd[1].st.hited_bottom_center.x), x_at(7));
  h.frame();  // the selector is placed and drawn with the field
  EXPECT_EQ(sel->node.cell().rect.reactive.right, h.ctx().meta.viewport_width);

  // The handle at the end of "of" dragged to the end of the line, then back before the start of the word.
  SelectorHandle& end = hd[0].st.hited_bottom_center.x > hd[1].st.hited_bottom_center.x ? hd[0] : hd[1];
  const Path to_handle{&f, sel};
  const float y = end.st.hited_bottom_center.y;
  h.send_to(end, gesture_item(gesture::RawDragStart{{DragSample{{x_at(7), y}, 1}}}, {x_at(7), y}, 2), to_handle);
  h.send_to(end, gesture_item(gesture::RawDrag{{DragSample{{x_at(13) + 3, y}, 2}}}, {}, 2), to_handle);
  EXPECT_EQ(range(), (Range{5, 13}));
  h.send_to(end, gesture_item(gesture::RawDrag{{DragSample{{x_at(1), y}, 3}}}, {}, 2), to_handle);
  EXPECT_EQ(range(), (Range{1, 5}));
  h.send_to(end, gesture_item(gesture::RawDragEnd{{x_at(1), y}}, {x_at(7), y}, 2), to_handle);
  EXPECT_EQ(selector(), sel);  // the same selector all along

  // A tap on the selector away from its bar and handles: hidden, the selection kept.
  EXPECT_EQ(h.send_to(*sel, gesture_item(gesture::Tap{{400, 500}}, {400, 500}, 2), {&f}).code, WidgetEventCode::Stop);
  EXPECT_EQ(selector(), nullptr);
  EXPECT_EQ(range(), (Range{1, 5}));

  // A long press: a collapsed selection with the selector; an arrow key moves the caret and hides it.
  const PointF on_tiles{(x_at(9) + x_at(10)) / 2 + 0.2f, 20};
  h.send(gesture_item(gesture::LongTap{on_tiles}, on_tiles, 2));
  ASSERT_NE(selector(), nullptr);
  EXPECT_EQ(range().first, range().second);
  h.press(KeyCode::ArrowLeft);
  EXPECT_EQ(selector(), nullptr);
  EXPECT_FALSE(h.ed().selection);

  // "Clear" from the bar: the field emptied as one user edit that undo brings back; the selector hidden.
  h.send(gesture_item(gesture::DoubleTap{on_of}, on_of, 2));
  ASSERT_NE(selector(), nullptr);
  h.frame();
  const Rect clear = sel->parts.options.texts.items[0].node.cell().rect.reactive;
  ASSERT_GT(clear.right, clear.left);
  h.changes.clear();
  EXPECT_EQ(h.send_to(sel->parts.options,
                      gesture_item(gesture::Tap{{(clear.left + clear.right) / 2, clear.top}}, {}, 2), {&f, sel})
                .code,
            WidgetEventCode::Stop);
  EXPECT_EQ(h.text(), "");
  EXPECT_EQ(h.ed().caret, 0u);
  EXPECT_EQ(h.changes, (decltype(h.changes){{"", TextOnChangeFrom::User}}));
  EXPECT_EQ(selector(), nullptr);
  h.press(KeyCode::KeyZ, kModSuper);
  EXPECT_EQ(h.text(), "rows of tiles");
}

// On lavapipe at scales 1 and 2: the caret of a focused field, the selection band of another, and the
// composition box above the first one's caret with its text and cursor. The frame at scale 2 is kept beside this
// test as text_field_test.png.
TEST_F(TextFieldTest, CaretBandAndCompositionBoxInPixels) {
  for (const float scale : {1.0f, 2.0f}) {
    SCOPED_TRACE(scale);
    constexpr uint32_t kW = 240, kH = 100;  // logical units
    testing::OffscreenWindow w(static_cast<uint32_t>(kW * scale), static_cast<uint32_t>(kH * scale),
                               kgpu::TextureFormat::Rgba8Unorm, scale);
    UiContext& ctx = w.tree.ctx();
    TextFieldProps a, b;
    a.text = "Knock";
    b.text = "rows of tiles";
    TextField typing(std::move(a)), selecting(std::move(b));
    const Rect ra{10, 60, 230, 86.5f}, rb{10, 10, 230, 36.5f};
    auto passes = [&](TextField& f, Rect r) {
      f.prepare_wrapper(ctx);
      UiLayoutInfo limits{{r.left, r.top}, r.right - r.left, INFINITY};
      f.measure_limited(limits, ctx.meta);
      const RectPair laid = f.layout_wrapper(r, ctx);
      f.place_wrapper(UiWidgetRect{laid.painted, laid.taken}, ctx);
      f.render_wrapper(ctx);
    };
    auto frame = [&] {
      return w.render([&](UiContextData&) {
        passes(typing, ra);
        passes(selecting, rb);
      });
    };
    auto send = [&](TextField& f, WidgetEventItem item) {
      Path path;
      Ancestors ancestors(path, 0);
      f.on_event(BoxedWidgetEvent{std::move(item), f.ui_node().id(), 0}, ancestors, ctx);
    };
    ASSERT_TRUE(frame());
    UiNodeCell::set(typing.ui_node().cell().status, UiNodeStatus::FOCUSED);
    send(typing, WidgetEventItem::make<WidgetEventKind::Focus>(true));
    send(typing, WidgetEventItem::make<WidgetEventKind::Preedit>(Preedit{"abc", 3, 3}));
    send(selecting, WidgetEventItem::make<WidgetEventKind::Key>(key(KeyCode::KeyA, kModSuper)));
    ASSERT_TRUE(frame());
    if (scale == 2) w.save_test_frame();
    EXPECT_TRUE(kgpu::testing::take_validation_messages().empty());

    const UiTheme& theme = ctx.meta.get<UiTheme>();
    auto near = [](kgpu::testing::Rgba p, Color c) {
      return std::abs(p[0] - c.r) < 40 && std::abs(p[1] - c.g) < 40 && std::abs(p[2] - c.b) < 40;
    };
    // Pixels of the logical rectangle `r` that `pred` accepts.
    auto count = [&](Rect r, auto pred) {
      int n = 0;
      const auto x1 = std::min<uint32_t>(static_cast<uint32_t>(std::ceil(r.right * scale)), kW * scale);
      const auto y1 = std::min<uint32_t>(static_cast<uint32_t>(std::ceil(r.bottom * scale)), kH * scale);
      for (auto y = static_cast<uint32_t>(std::max(0.0f, r.top * scale)); y < y1; ++y) {
        for (auto x = static_cast<uint32_t>(std::max(0.0f, r.left * scale)); x < x1; ++x) n += pred(w.pixel(x, y));
      }
      return n;
    };
    const float device = 1 / scale;

    // The caret: a column of the caret colour over the line box, nothing of it just right of the text.
    const Rect caret = typing.caret_rect(scale);
    const auto is_caret = [&](kgpu::testing::Rgba p) { return near(p, typing.st.caret_color); };
    EXPECT_GE(count(caret, is_caret), static_cast<int>(0.8f * 11 * scale));  // at least one whole column
    EXPECT_EQ(count(Rect{caret.right + 2, caret.top, caret.right + 30, caret.bottom}, is_caret), 0);

    // The band: the whole line of the other field selected; it ends at the line's end.
    ASSERT_EQ(selecting.st.selections.size(), 1u);
    const Rect content = selecting.content_rect();
    const float line_top = selecting.caret_rect(scale).top;
    const float band_right = content.left + selecting.st.selections[0].second;
    // The selection colour is translucent: bluish over the field's background, not ink.
    const auto is_band = [](kgpu::testing::Rgba p) { return p[2] > p[0] + 30 && !(p[0] < 110 && p[1] < 110); };
    EXPECT_GT(count(Rect{content.left, line_top, band_right, line_top + 11}, is_band),
              static_cast<int>(0.4f * (band_right - content.left) * 11 * scale * scale));
    EXPECT_EQ(count(Rect{band_right + device, line_top, content.right, line_top + 11}, is_band), 0);

    // The composition box: above the caret line, its text and cursor in the primary colour, nothing of that
    // colour above the box.
    const ImePreeditLayout& box = typing.st.ime_preedit.preedit_layout;
    ASSERT_TRUE(typing.st.ime_preedit.cached);
    EXPECT_LE(box.bg_rect.bottom, caret.top);
    EXPECT_NEAR(box.bg_rect.left, caret.right + 1, 0.01f);
    const auto is_pri = [&](kgpu::testing::Rgba p) { return near(p, theme.pri_color); };
    EXPECT_GT(count(box.preedit_rect, is_pri), 10);
    EXPECT_EQ(count(Rect{0, rb.bottom + 2, kW, box.bg_rect.top - 3}, is_pri), 0);
    const float cursor_x = box.preedit_rect.left + typing.st.ime_preedit.line->x_of_index(3) / scale;
    EXPECT_GE(count(Rect{cursor_x - 1, box.preedit_rect.top, cursor_x + 1, box.preedit_rect.bottom}, is_pri),
              static_cast<int>(box.font_size * scale * 0.8f));
  }
}

}  // namespace
}  // namespace kgui::text_field_test
