#include "kgui/ui/ui_widgets/ui_texts/select_region.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kgui/app_event/recognized_gesture.h"
#include "kgui/testing/fake_app_event_sink.h"
#include "kgui/testing/pinned_font_config.h"
#include "kgui/testing/theme_probe.h"
#include "kgui/testing/x_child.h"
#include "kgui/text/font/native_font/font_registry.h"
#include "kgui/ui/keyboard_event.h"
#include "kgui/ui/status_manager.h"
#include "kgui/ui/ui_context/context_values.h"
#include "kgui/ui/ui_context/text_style_source.h"
#include "kgui/ui/ui_widget/empty_box.h"
#include "kgui/ui/ui_widgets/layout_containers/flex_container.h"
#include "kgui/ui/ui_widgets/scroll_containers/scroll_box.h"
#include "kgui/ui/ui_widgets/ui_boxs/safe_area.h"
#include "kgui/ui/ui_widgets/ui_texts/text.h"
#include "klib/testing/skip_unavailable.h"

namespace kgui {
namespace {

constexpr std::string_view kTexts[] = {"Alpha beta gamma", "Delta epsilon", "Zeta eta theta"};

UiWidgetBox label(std::string_view text) {
  TextRawProps props = TextRaw::props_of(UiStr(std::string(text)));
  auto style = std::make_unique<TextStyleSC>();
  style->color_value = Color{0, 0, 0, 255};
  style->font_size_value = 16;
  props.style = std::move(style);
  return TextRaw::new_boxed(std::move(props));
}

// Places its child in a render row of its own above the current one, as a popup does.
struct OwnRow final : UiWidget {
  explicit OwnRow(UiWidgetBox c) : child(std::move(c)) {}
  UiNode node = UiNode::create();
  UiWidgetBox child;
  SelfChild kids{child};
  std::string debug() const override { return "OwnRow"; }
  const UiNode& ui_node() const override { return node; }
  AnyRef as_any() override { return AnyRef::of(*this); }
  UiWidgetList& children() override { return kids; }
  void prepare(UiContextData& ctx) override { visit_child_prepare(child, ctx); }
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override {
    return visit_child_measure(child, limits, meta);
  }
  RectPair layout(Rect rect, UiContextData& ctx) override { return visit_child_layout(child, rect, ctx); }
  void place(const UiWidgetRect& place, UiContextData& ctx) override {
    place_self(place, ctx);
    const uint32_t layer = ctx.current_layer(), row = ctx.current_row();
    ctx.select_row(layer, row + 1);
    visit_child_place(child, place, ctx);
    ctx.select_row(layer, row);
  }
};

// A column of labels 10 apart, each as wide as its text.
UiWidgetBox column_of(std::vector<UiWidgetBox> items) {
  UiWidgetListPair<UiWidgetBox> list(std::move(items.front()));
  for (size_t i = 1; i < items.size(); ++i) list.rest.items.push_back(std::move(items[i]));
  FlexColumnPair::Props props{{.ch_margin = 10}, std::move(list)};
  return UiWidgetBox::make<FlexColumnPair>(std::move(props));
}

// A region (alone, or the one a scroll box put around its child) over a column of the three texts, in a
// record-only window of 400 x 300, driven through the window's own delivery.
struct Region {
  testing::FakeAppEventSink sink;
  UiContext ctx{400, 300, 1};
  UiWidgetBox root;
  SelectRegion* region = nullptr;
  std::vector<TextRaw*> texts;
  std::unique_ptr<UiWidget> kept;  // a widget the test took out of the tree

  // `middle`: what stands between the first and the last text (the second text by default).
  explicit Region(bool in_scroll_box = false, std::optional<UiWidgetBox> middle = std::nullopt) {
    static const bool fonts_pinned = (set_font_registry_config(testing::pinned_font_config()), true);
    (void)fonts_pinned;
    std::vector<UiWidgetBox> items;
    for (std::string_view t : kTexts) items.push_back(label(t));
    if (middle) items[1] = std::move(*middle);
    UiWidgetBox column = column_of(std::move(items));
    if (in_scroll_box) {
      ScrollBoxProps props;
      props.child = std::move(column);
      root = ScrollBoxV::new_boxed(std::move(props));
      region = root.as_any().downcast<ScrollBoxV>()->child().as_any().downcast<SelectRegion>();
    } else {
      root = SelectRegion::boxed(std::move(column));
      region = root.as_any().downcast<SelectRegion>();
    }
    frame();
    collect_texts();
  }

  UiWidgetList& column() { return region->child().children(); }
  void collect_texts() {
    texts.clear();
    for (size_t i = 0; i < column().len(); ++i) texts.push_back(column().get_mut(i).as_any().downcast<TextRaw>());
  }

  void frame(float height = 300) {
    StatusManager::run_status_pass(root, std::nullopt, true, ctx);
    begin_frame_reset(ctx);
    ctx.layer(0).place_stamp = ctx.meta.place_counter;  // as the view root stamps its layers
    ctx.begin_render_step();
    testing::run_passes(root, {0, 0, 400, height}, ctx);
    clear_row_clip_stacks(ctx);
  }

  Rect rect_of(size_t i) const {
    CellLock lock(texts[i]->node.cell());
    return texts[i]->node.cell().rect.reactive;
  }
  // The centre of the caret before byte `index` of text `i`.
  PointF at(size_t i, uint32_t index) const {
    const Rect c = texts[i]->caret_rect(index, ctx.meta);
    return PointF{(c.left + c.right) / 2, (c.top + c.bottom) / 2};
  }

  bool send_at(GestureKind kind, PointF p, uint8_t device = 0) {
    auto g = std::make_shared<RecognizedGesture>(
        RecognizedGesture{.ty = std::move(kind), .device_ty = device, .position = p});
    return StatusManager::dispatch_at_point(
        root, ctx,
        BoxedWidgetEvent{WidgetEventItem::make<WidgetEventKind::Gesture>(GestureEvent{g, 0}), std::nullopt, 0}, p.x,
        p.y, UiNodeInterest::GESTURES);
  }
  void drag(PointF from, PointF to) {
    send_at(gesture::RawDragStart{{DragSample{from, 1}}}, from);
    frame();
    send_at(gesture::RawDrag{{DragSample{from, 1}, DragSample{to, 2}}}, to);
    frame();
  }
  WidgetEventCode key(KeyCode code, uint32_t mods) {
    auto e = std::make_shared<KeyboardEvent>();
    e->physical = PhysicalKey::from_code(code);
    e->modifiers.state = e->pressed_modifiers.state = mods;
    struct None final : UiWidgetAncestors {
      size_t total() const override { return 0; }
      UiWidget& at(size_t) const override { std::abort(); }
    } none;
    return region
        ->on_event(BoxedWidgetEvent{WidgetEventItem::make<WidgetEventKind::Key>(e), std::nullopt, 0}, none, ctx)
        .code;
  }

  // Each text's selection as (start, end) in byte order; none where it has none.
  std::vector<std::optional<std::pair<uint32_t, uint32_t>>> selections() const {
    std::vector<std::optional<std::pair<uint32_t, uint32_t>>> out;
    for (const TextRaw* t : texts) {
      if (t == nullptr || !t->st.selection) {
        out.emplace_back();
        continue;
      }
      const uint32_t a = t->st.select_start.bytes, b = t->st.selection->bytes;
      out.emplace_back(std::pair{std::min(a, b), std::max(a, b)});
    }
    return out;
  }
};

using Sel = std::optional<std::pair<uint32_t, uint32_t>>;
Sel range(uint32_t a, uint32_t b) { return std::pair{a, b}; }
uint32_t len(size_t i) { return static_cast<uint32_t>(kTexts[i].size()); }

TEST(SelectRegion, ADragAcrossAColumnSelectsEndWholeStartInEitherDirection) {
  for (bool upwards : {false, true}) {
    Region r;
    const PointF first = r.at(0, 6), third = r.at(2, 4);  // before "beta", after "Zeta"
    if (upwards) {
      r.drag(third, first);
    } else {
      r.drag(first, third);
    }
    EXPECT_EQ(r.selections(), (std::vector<Sel>{range(6, len(0)), range(0, len(1)), range(0, 4)})) << upwards;
    EXPECT_EQ(r.region->selected_text(r.ctx), "beta gamma\nDelta epsilon\nZeta") << upwards;
    // The anchor is the press point's side.
    ASSERT_TRUE(r.region->st.select_start) << upwards;
    EXPECT_EQ(r.region->st.select_start->text, r.texts[upwards ? 2 : 0]->node) << upwards;
    EXPECT_EQ(r.region->st.select_start->index, upwards ? 4u : 6u) << upwards;
    EXPECT_TRUE(r.region->st.dragging);
    UiContextMeta meta;
    r.region->apply_context(meta, ContextPhase::Render);
    EXPECT_NE(meta.find<IsAnyWgSelecting>(), nullptr);

    // The drag's end keeps the selection.
    r.send_at(gesture::RawDragEnd{upwards ? first : third}, upwards ? first : third);
    EXPECT_FALSE(r.region->st.dragging);
    EXPECT_EQ(r.region->selected_text(r.ctx), "beta gamma\nDelta epsilon\nZeta") << upwards;
  }
}

TEST(SelectRegion, DuringADragTheRegionIsHitAboveItsTexts) {
  Region r;
  r.drag(r.at(0, 2), r.at(1, 3));
  // Placed after the texts, the region is what lies under the pointer: the texts no longer see the drag.
  const PointF on_third = r.at(2, 2);
  EXPECT_EQ(r.ctx.hit_test(on_third.x, on_third.y, UiNodeInterest::GESTURES), r.region->node);
  r.send_at(gesture::RawDrag{{DragSample{on_third, 3}}}, on_third);
  EXPECT_EQ(r.selections(), (std::vector<Sel>{range(2, len(0)), range(0, len(1)), range(0, 2)}));
}

TEST(SelectRegion, APressBetweenTextsClearsAndSelectAllIsNotTheRegions) {
  Region r;
  r.drag(r.at(0, 6), r.at(2, 4));
  r.send_at(gesture::RawDragEnd{r.at(2, 4)}, r.at(2, 4));
  r.frame();
  // Select all passes on and changes nothing.
  EXPECT_EQ(r.key(KeyCode::KeyA, kModSuper), WidgetEventCode::Proceed);
  EXPECT_EQ(r.selections(), (std::vector<Sel>{range(6, len(0)), range(0, len(1)), range(0, 4)}));

  // A click in the gap below the first text: the region takes it and everything is cleared.
  const Rect a = r.rect_of(0);
  const PointF gap{10, a.bottom + 5};
  ASSERT_LT(gap.y, r.rect_of(1).top);
  EXPECT_TRUE(r.send_at(gesture::RawTap{0, gap}, gap));
  EXPECT_EQ(r.selections(), (std::vector<Sel>{std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_FALSE(r.region->has_selection());
  UiContextMeta meta;
  r.region->apply_context(meta, ContextPhase::Render);
  EXPECT_EQ(meta.find<IsAnyWgSelecting>(), nullptr);
}

// The press is taken before the content scrolls, the first drag move after: the anchor point moves with the
// content, so the anchor is still the pressed character.
TEST(SelectRegion, ScrollingTheContentDuringADragKeepsTheAnchorCharacter) {
  Region r(/*in_scroll_box=*/true);
  ScrollBoxV& box = *r.root.as_any().downcast<ScrollBoxV>();
  r.frame(40);  // a viewport shorter than the column
  const PointF press = r.at(0, 6);
  r.send_at(gesture::RawDragStart{{DragSample{press, 1}}}, press);

  box.st.scroll_pos = 20;  // the content moves up by 20 while the pointer stays
  box.node.mark_dirty(false);
  r.frame(40);
  ASSERT_EQ(r.rect_of(0).top, -20);
  ASSERT_GT(r.rect_of(1).bottom, press.y);  // the pressed point now lies over the second text
  const PointF focus = r.at(1, 5);
  ASSERT_LT(focus.y, 40);
  r.send_at(gesture::RawDrag{{DragSample{press, 1}, DragSample{focus, 2}}}, focus);
  ASSERT_TRUE(r.region->st.select_start);
  EXPECT_EQ(r.region->st.select_start->text, r.texts[0]->node);
  EXPECT_EQ(r.region->st.select_start->index, 6u);
  EXPECT_EQ(r.selections(), (std::vector<Sel>{range(6, len(0)), range(0, 5), std::nullopt}));
}

TEST(SelectRegion, APopupRowInsideTheRegionIsNotSearched) {
  Region r(false, UiWidgetBox::make<OwnRow>(label(kTexts[1])));
  TextRaw* in_popup = r.column().get_mut(1).as_any().downcast<OwnRow>()->child.as_any().downcast<TextRaw>();
  ASSERT_NE(in_popup, nullptr);
  r.drag(r.at(0, 6), r.at(2, 4));
  EXPECT_EQ(r.selections(), (std::vector<Sel>{range(6, len(0)), std::nullopt, range(0, 4)}));
  EXPECT_FALSE(in_popup->st.selection);
  EXPECT_EQ(r.region->selected_text(r.ctx), "beta gamma\nZeta");
}

TEST(SelectRegion, WordParagraphAndLongPressSelectUnderThePoint) {
  Region r;
  const PointF in_beta = r.at(0, 8);
  r.send_at(gesture::RawTap{1, in_beta}, in_beta);  // a double click
  EXPECT_EQ(r.selections(), (std::vector<Sel>{range(6, 10), std::nullopt, std::nullopt}));
  EXPECT_FALSE(r.region->show_selector());
  r.send_at(gesture::RawTap{2, in_beta}, in_beta);  // a triple click: the paragraph
  EXPECT_EQ(r.selections(), (std::vector<Sel>{range(0, len(0)), std::nullopt, std::nullopt}));

  // A long press by touch selects the word and shows the selector, whose handles sit on the word's ends.
  const PointF in_epsilon = r.at(1, 8);
  r.send_at(gesture::LongTap{in_epsilon}, in_epsilon, 2);
  EXPECT_EQ(r.selections(), (std::vector<Sel>{std::nullopt, range(6, len(1)), std::nullopt}));
  ASSERT_TRUE(r.region->show_selector());
  ASSERT_EQ(r.region->children().len(), 2u);
  EXPECT_EQ(&r.region->children().get_mut(0), &r.region->selector());
  const SelectorHandle* h = r.region->selector().parts.handles;
  const Rect start = r.texts[1]->caret_rect(6, r.ctx.meta), end = r.texts[1]->caret_rect(len(1), r.ctx.meta);
  EXPECT_FLOAT_EQ(h[0].st.hited.top, start.top);
  EXPECT_FLOAT_EQ((h[0].st.hited.left + h[0].st.hited.right) / 2, (start.left + start.right) / 2);
  EXPECT_FLOAT_EQ((h[1].st.hited.left + h[1].st.hited.right) / 2, (end.left + end.right) / 2);

  // Dragging the handles re-selects across texts; the handles stay where they were dragged.
  const PointF to{r.at(2, 4).x, r.at(2, 4).y};
  r.region->on_selector_event({SelectorEvent::Kind::HandlesMoved, {r.at(1, 6).x, r.at(1, 6).y}, {to.x, to.y}}, r.ctx);
  EXPECT_EQ(r.selections(), (std::vector<Sel>{std::nullopt, range(6, len(1)), range(0, 4)}));
  EXPECT_NEAR(h[1].st.hited_bottom_center.x, to.x, 1e-4);
  EXPECT_NEAR(h[1].st.hited_bottom_center.y, to.y, 1e-3);

  // Dismiss hides the selector and keeps the selection.
  r.region->on_selector_event({SelectorEvent::Kind::Dismiss}, r.ctx);
  EXPECT_FALSE(r.region->show_selector());
  EXPECT_EQ(r.region->children().len(), 1u);
  EXPECT_TRUE(r.region->has_selection());
}

TEST(SelectRegion, AnEndWhoseTextWasRebuiltIsDroppedNotFatal) {
  Region r;
  r.drag(r.at(0, 6), r.at(2, 4));
  r.send_at(gesture::RawDragEnd{r.at(2, 4)}, r.at(2, 4));

  // The list is refreshed mid-selection: the third text is replaced by a new one.
  auto& pair = static_cast<UiWidgetListPair<UiWidgetBox>&>(r.column());
  pair.rest.items[1] = label("Replaced");
  r.region->child().ui_node().mark_dirty(true);
  r.frame();
  r.collect_texts();
  EXPECT_EQ(r.region->selected_text(r.ctx), "");  // the end's text is gone
  // Copy (Ctrl+C) of a selection whose end is gone drops the selection; a new drag works.
  EXPECT_EQ(r.key(KeyCode::KeyC, kModSuper), WidgetEventCode::Stop);
  EXPECT_FALSE(r.region->has_selection());
  EXPECT_EQ(r.selections(), (std::vector<Sel>{std::nullopt, std::nullopt, std::nullopt}));
  const PointF delta_start{r.at(1, 0).x + 1, r.at(1, 0).y};  // inside the text, nearest to its first caret
  r.drag(delta_start, r.at(2, 3));
  EXPECT_EQ(r.region->selected_text(r.ctx), "Delta epsilon\nRep");
}

TEST(SelectRegion, WrappersAddOneRegionUnlessToldNot) {
  auto region_depth = [](UiWidget& w) {
    int depth = 0;
    for (UiWidget* at = &w; at->is_select_region(); at = &at->children().get_mut(at->children().len() - 1)) ++depth;
    return depth;
  };
  struct Case {
    const char* name;
    std::function<UiWidgetBox(UiWidgetBox)> wrap;
    bool child_is_region;
    int regions;
  } cases[] = {
      {"scroll box", [](UiWidgetBox c) { return ScrollBoxV::new_boxed({.child = std::move(c)}); }, false, 1},
      {"scroll box around a region", [](UiWidgetBox c) { return ScrollBoxV::new_boxed({.child = std::move(c)}); }, true,
       1},
      {"scroll box, no region",
       [](UiWidgetBox c) { return ScrollBoxV::new_boxed({.child = std::move(c), .no_select_region = true}); }, false,
       0},
      {"horizontal scroll box", [](UiWidgetBox c) { return ScrollBoxH::new_boxed({.child = std::move(c)}); }, false, 1},
      {"safe area", [](UiWidgetBox c) { return SafeArea::new_boxed(std::move(c)); }, false, 1},
      {"safe area around a region", [](UiWidgetBox c) { return SafeArea::new_boxed(std::move(c)); }, true, 1},
      {"safe area, kept", [](UiWidgetBox c) { return SafeAreaRaw::new_boxed(std::move(c), true); }, false, 0},
  };
  for (const Case& c : cases) {
    UiWidgetBox child = EmptyBox::new_widget_ref();
    if (c.child_is_region) child = SelectRegion::boxed(std::move(child));
    UiWidgetBox w = c.wrap(std::move(child));
    UiWidget& inner = w.children().get_mut(0);
    EXPECT_EQ(region_depth(inner), c.regions) << c.name;
  }
}

// The clipboard as another X client sees it: `xclip -o`, with this process serving the selection meanwhile.
std::optional<std::string> read_x_clipboard() {
  // SDL takes the clipboard by a request it leaves in its connection's buffer; a pump sends it. Unsent, xclip
  // could ask before the server knows an owner and read nothing.
  SDL_PumpEvents();
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const char* argv[] = {"xclip", "-selection", "clipboard", "-o", nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "xclip", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return std::nullopt;
  }
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      close(out[0]);
      return std::nullopt;
    }
    SDL_PumpEvents();  // answers xclip's selection request
    SDL_Delay(5);
  }
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

TEST(SelectRegion, CopyPutsOneLinePerTextOnTheX11Clipboard) {
  if (!std::getenv("DISPLAY")) return klib::testing::skip_unavailable("no X display");
  testing::expect_under_x([](testing::ChildChecks& check) {
    Region r;
    SDL_SetClipboardText("before");
    check(r.key(KeyCode::KeyC, kModSuper) == WidgetEventCode::Stop, "copy without a selection is consumed");
    check(read_x_clipboard() == "before", "no selection: the clipboard is untouched");
    r.drag(r.at(0, 6), r.at(2, 4));
    check(r.key(KeyCode::KeyC, kModSuper) == WidgetEventCode::Stop, "copy is consumed");
    check(read_x_clipboard() == "beta gamma\nDelta epsilon\nZeta", "three lines on the clipboard");
  });
}

}  // namespace
}  // namespace kgui
