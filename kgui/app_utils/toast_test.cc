/*
 * Tests toasts at three depths: the events they post, the widgets they are built from and the
 * pixels they produce. The fixture tests use a manual clock and read posted events from the tree's
 * sink, so time moves when a test sets it and no real waiting is needed. The box test inspects the
 * widget's properties and applies its theme by hand. The GPU test draws two boxes that differ in
 * font weight and compares them.
 */
#include "kgui/app_utils/toast.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kgui/testing/manual_ui_clock.h"
#include "kgui/testing/offscreen_window.h"
#include "kgui/testing/pinned_font_config.h"
#include "kgui/testing/recorded_toasts.h"
#include "kgui/testing/test_tree.h"
#include "kgui/testing/widget_probes.h"
#include "kgui/text/font/native_font/font_registry.h"
#include "kgui/ui/ui_widget/empty_box.h"
#include "kgui/ui/ui_widgets/ui_boxs/styled_box.h"
#include "kgui/ui/ui_widgets/ui_boxs/theme_box.h"
#include "kgui/ui/ui_widgets/ui_texts/text.h"

namespace kgui::toast_test {
namespace {

using testing::TestTree;

// In the clock's microseconds, so one second; starting above zero shows that durations are added
// to the current time.
constexpr uint64_t kStart = 1'000'000;

struct Toasts : ::testing::Test {
  TestTree tree;
  testing::ManualUiClock clock{kStart};
  testing::TestWidget& a = tree.root().add("a");

  void SetUp() override {
    tree.status_pass();
    tree.sink.take();
  }
  // The item nodes of the RemoveTopItem events posted by one timer pass at `at`, all for the tree's window.
  std::vector<NodeIdentity> removed_at(uint64_t at) {
    clock.set(at);
    clock.timer_pass();
    std::vector<NodeIdentity> out;
    // Taking the events empties the sink, so a later call sees none of these again, and events of
    // other kinds are dropped here.
    for (auto& c : tree.sink.take()) {
      auto* remove = c.event.get<ev::RemoveTopItem>();
      if (!remove) continue;
      EXPECT_EQ(remove->root, tree.root().node.id());
      out.push_back(remove->item_node);
    }
    return out;
  }
};

TEST_F(Toasts, ShowPostsTheWidgetToTheTopLayerOfTheNodesWindow) {
  UiWidgetBox content = EmptyBox::new_widget_ref();
  // Kept before the content is moved into `show`, to prove that the same widget comes out at the
  // other end.
  const UiNode content_node = content.ui_node();
  ShownToast shown = Toast::show(ToastItem{std::move(content), 3'000}, a.node);
  EXPECT_EQ(shown.node, content_node);
  auto events = tree.sink.take();
  ASSERT_EQ(events.size(), 1u);
  auto* push = events[0].event.get<ev::PushTopItem>();
  ASSERT_NE(push, nullptr);
  EXPECT_EQ(push->root, tree.root().node.id());
  EXPECT_EQ(push->slot->completion(), shown.state);
  // Still waiting, because the sink has merely recorded the event and no handler has put the toast
  // in a top layer.
  EXPECT_EQ(shown.state->state(), 4);
  EXPECT_EQ(push->slot->take()->ui_node(), content_node);
}

TEST_F(Toasts, EachToastIsRemovedItsDurationAfterShowNotAfterItWasDrawn) {
  auto first = Toast::show(ToastItem{EmptyBox::new_widget_ref(), 3'000}, a.node).node.id();
  // The second toast starts 500,000 later but lasts 1,000 ms, so it is due at 1,500,000 after the
  // start, ahead of the first at 3,000,000. Removal therefore follows the due time and not the
  // order of showing.
  clock.set(kStart + 500'000);
  auto second = Toast::show(ToastItem{EmptyBox::new_widget_ref(), 1'000}, a.node).node.id();
  tree.sink.take();

  // One microsecond early nothing may go; the next check lands exactly on the due time.
  EXPECT_EQ(removed_at(kStart + 1'499'999), std::vector<NodeIdentity>{});
  EXPECT_EQ(removed_at(kStart + 1'500'000), std::vector<NodeIdentity>{second});
  EXPECT_EQ(removed_at(kStart + 2'999'999), std::vector<NodeIdentity>{});
  EXPECT_EQ(removed_at(kStart + 3'000'000), std::vector<NodeIdentity>{first});
  // Long after both due times nothing more is posted, so a removal fires once.
  EXPECT_EQ(removed_at(kStart + 9'000'000), std::vector<NodeIdentity>{});
}

TEST_F(Toasts, TextToastsLastThreeSecondsAndTextItemsFive) {
  testing::RecordedToasts toasts;
  EXPECT_EQ(toast_item_from_text(LcText{12, {}}).duration_ms, 5'000u);
  show_toast_text(a.node, LcText{37, {}});
  // Key 12 is recorded although its item was never shown, because the builder runs when the item
  // is made.
  EXPECT_EQ(toasts.texts(), (std::vector<std::string>{"#12", "#37"}));
  ASSERT_EQ(tree.sink.count(app_event_tag<ev::PushTopItem>), 1u);
  tree.sink.take();
  EXPECT_EQ(removed_at(kStart + 2'999'999).size(), 0u);
  EXPECT_EQ(removed_at(kStart + 3'000'000).size(), 1u);
}

TEST(ToastBox, WithBgPutsTheContentInTheToastsBoxAndKeepsTheDuration) {
  UiWidgetBox content = EmptyBox::new_widget_ref();
  const UiNode content_node = content.ui_node();
  ToastItem toast = Toast::with_bg(ToastItem{std::move(content), 5'000}, ThemeColor::error());
  EXPECT_EQ(toast.duration_ms, 5'000u);

  auto* box = toast.content.as_any().downcast<StyledBoxRaw>();
  ASSERT_NE(box, nullptr);
  const StyledBoxRawProps& p = box->props;
  EXPECT_EQ(p.padding, (BoxInsets{4, 5, 4, 5}));
  EXPECT_EQ(p.style.bg, ThemeColor::error());
  EXPECT_EQ(p.style.radius, (BorderRadius{3, 3, 3, 3}));
  EXPECT_EQ(p.style.shadow.blur_radius, 3);
  EXPECT_EQ(p.style.shadow.kind, BoxShadowKind::ThemeColor);
  EXPECT_EQ(p.style.shadow.offset, (Vec2{0, 0}));
  EXPECT_EQ(p.style.border.width, 0);
  EXPECT_TRUE(p.extensions.empty());

  auto* themed = box->child()->as_any().downcast<ThemeBox>();
  ASSERT_NE(themed, nullptr);
  EXPECT_TRUE(themed->ui_node().cell().status.load() & UiNodeStatus::DIRTY);
  EXPECT_EQ(themed->child()->ui_node(), content_node);
  // The text below is white, 12, bold, whatever the theme says.
  UiContextMeta meta;
  UiTheme dark = meta.get<UiTheme>();
  dark.text.color = Color{10, 10, 10, 255};
  // The root theme gets near-black text, so the white found below must come from the toast's own
  // theme box.
  meta.replace_root_theme(dark);
  themed->apply_context(meta, ContextPhase::Render);
  const TextStyle& text = meta.get<UiTheme>().text;
  EXPECT_EQ(text.color, (Color{255, 255, 255, 255}));
  EXPECT_EQ(text.font_size, 12);
  EXPECT_EQ(text.font_weight, FontWeight::Bold);
}

// A text toast without a builder installed: the text widget of its text in the toast's green box, pushed to the
// top layer and removed 3,000 ms after it was shown.
TEST_F(Toasts, ATextToastShowsItsTextInTheToastsBoxAndGoesThreeSecondsLater) {
  show_toast_text(a.node, LcText{37, {}});
  auto events = tree.sink.take();
  ASSERT_EQ(events.size(), 1u);
  auto* push = events[0].event.get<ev::PushTopItem>();
  ASSERT_NE(push, nullptr);
  // Held until the end of the test, since `box`, `texts` and `key` point into this widget.
  std::shared_ptr<UiWidget> shown = push->slot->take();
  auto* box = shown->as_any().downcast<StyledBoxRaw>();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->props.style.bg, ThemeColor::val(Color{46, 125, 50, 255}));
  auto texts = testing::widgets_of_type<TextRaw>(*shown);
  ASSERT_EQ(texts.size(), 1u);
  const UiStr* text = std::get_if<UiStr>(&texts[0]->props.text);
  ASSERT_NE(text, nullptr);
  // The widget still carries the key and not a translated string, so the language is not fixed
  // when the toast is made.
  const LcText* key = std::get_if<LcText>(&text->v);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->key, 37u);
  EXPECT_EQ(removed_at(kStart + 2'999'999).size(), 0u);
  EXPECT_EQ(removed_at(kStart + 3'000'000), std::vector<NodeIdentity>{shown->ui_node().id()});
}

// An error toast's text on lavapipe: white, and bolder than the same text in the regular weight on the same box.
TEST(ToastGpu, AnErrorToastsTextIsWhiteAndBold) {
  // Set before the window and its texts exist, so that the ink comparison uses the pinned fonts.
  set_font_registry_config(testing::pinned_font_config());
  testing::OffscreenWindow window(240, 80);
  const std::string text = "Error: disk full";
  UiWidgetBox bold = Toast::build(Toast::request_from_text(UiStr(text))).content;
  // The same box and text with the weight set back to regular.
  UiWidgetBox regular_text = ThemeBox::new_boxed(
      [](UiContextMeta& meta) {
        // Starts from the theme in force, so the white colour and the size from the enclosing
        // toast box stay and the weight alone differs.
        UiTheme t = meta.get<UiTheme>();
        t.text.font_weight = FontWeight::Normal;
        meta.provide(std::move(t));
      },
      TextRaw::new_boxed(TextRaw::props_of(UiStr(text))));
  UiWidgetBox regular = Toast::build(ToastItem{std::move(regular_text), 5'000}).content;
  // Both bands measure 220 x 30, so their ink sums can be compared directly.
  const Rect top{10, 5, 230, 35}, bottom{10, 45, 230, 75};
  window.tree.root().kids.items.push_back(
      UiWidgetBox::make<testing::FixedPlace>(testing::FixedPlaceProps{top, std::move(bold)}));
  window.tree.root().kids.items.push_back(
      UiWidgetBox::make<testing::FixedPlace>(testing::FixedPlaceProps{bottom, std::move(regular)}));
  window.tree.root().node.mark_dirty(true);
  auto record = [&](UiContextData& ctx) {
    for (size_t i = 0; i < window.tree.root().kids.len(); ++i)
      visit_child_render(window.tree.root().kids.get_mut(i), ctx);
  };
  window.tree.status_pass();
  ASSERT_TRUE(window.render(record));
  // Ink: how far each pixel of a band is from the green towards white, summed; the whitest pixel.
  auto ink = [&](Rect r, int& whitest) {
    long sum = 0;
    whitest = 0;
    // A margin of 2 leaves out the box's edge, where rounded corners and the shadow may blend in.
    // For the top band y runs from 7 to 32 and x from 12 to 227.
    for (uint32_t y = uint32_t(r.top) + 2; y < uint32_t(r.bottom) - 2; ++y) {
      for (uint32_t x = uint32_t(r.left) + 2; x < uint32_t(r.right) - 2; ++x) {
        const auto p = window.pixel(x, y);
        // The clamp keeps a pixel with less blue than the box from cancelling ink found elsewhere.
        sum += std::max(0, int(p[2]) - 50);  // blue: 50 in the box, 255 in white
        // The lowest channel decides, so a pixel counts as white when all three are high; plain
        // box green gives just 46.
        whitest = std::max(whitest, std::min({int(p[0]), int(p[1]), int(p[2])}));
      }
    }
    return sum;
  };
  int white_bold = 0, white_regular = 0;
  const long bold_ink = ink(top, white_bold), regular_ink = ink(bottom, white_regular);
  EXPECT_GE(white_bold, 250) << "white text";
  EXPECT_GT(regular_ink, 0);
  // Requires over a tenth more ink: a regular sum of 10,000 needs a bold sum above 11,000.
  // Multiplying before dividing keeps the integer rounding small.
  EXPECT_GT(bold_ink, regular_ink * 11 / 10) << "bold strokes carry more ink";
  // The first pixel that `ink` visits in the top band; at exactly the box's green it adds 50 - 50
  // = 0, which confirms the baseline of the sums.
  EXPECT_EQ(window.pixel(12, 7), (kgpu::testing::Rgba{46, 125, 50, 255})) << "the box";
  window.save_test_frame();
}

}  // namespace
}  // namespace kgui::toast_test
