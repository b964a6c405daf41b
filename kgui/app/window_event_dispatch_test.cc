// The window-event handling through a harness window: keys around focus changes, the text filter, input-method
// compositions, the debounced window-state flags and geometry, and the top layer's key listener.

#include "kgui/app/window_event_dispatch.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include "kgui/app/app_event_arms.h"
#include "kgui/app/event_loop.h"
#include "kgui/testing/manual_ui_clock.h"
#include "kgui/testing/test_tree.h"
#include "kgui/testing/window_events.h"
#include "kgui/ui/ui_view/view_root.h"

namespace kgui::window_event_dispatch_test {
namespace {

using testing::inject;
using testing::ManualUiClock;
using testing::set_native;
using testing::TestTree;
using testing::TestWidget;
using testing::TreeRoot;
namespace wev = kshell::wev;

constexpr uint64_t kStart = 1'000'000;

wev::KeyInput key(bool pressed, SDL_Scancode scancode, uint16_t mod = 0, SDL_Keycode keycode = SDLK_a) {
  return wev::KeyInput{.pressed = pressed, .scancode = scancode, .keycode = keycode, .modifiers = mod};
}

// A window with a focused field; the focus arrived long enough ago for keys to count.
struct KeyWindow {
  TestTree tree{800, 600, 1, TreeRoot::ViewRoot};
  ManualUiClock clock{kStart};
  TestWidget& field = tree.root().add("field");

  KeyWindow() {
    field.node.add_interest(UiNodeInterest::KEYS);
    tree.status_pass();
    tree.view->lock.lock()->focused = field.node;
    tree.window->lock.lock()->ime_allowed = true;
    inject(tree, wev::Focused{true});
    clock.advance(kFocusKeyGuardUs);
  }

  // The key events the field got, as "+19" (press of code 19) and "-19" (release).
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    for (const BoxedWidgetEvent& e : field.events) {
      if (auto* k = const_cast<WidgetEventItem&>(e.item).get<WidgetEventKind::Key>()) {
        out.push_back(((*k)->state == KeyState::Pressed ? "+" : "-") + std::to_string((*k)->physical.value));
      }
    }
    return out;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const BoxedWidgetEvent& e : field.events) {
      if (auto* t = const_cast<WidgetEventItem&>(e.item).get<WidgetEventKind::TextInput>()) out.push_back(*t);
    }
    return out;
  }
};

TEST(WindowKeys, KeysCountFromFiftyMillisecondsAfterTheFocus) {
  KeyWindow w;
  inject(w.tree, wev::Focused{true});
  w.clock.advance(10'000);
  inject(w.tree, key(true, SDL_SCANCODE_A));
  inject(w.tree, wev::TextInput{"a"});
  inject(w.tree, key(false, SDL_SCANCODE_A));
  // The key of the focus change is not the widget's, its text is.
  EXPECT_EQ(w.keys(), std::vector<std::string>{});
  EXPECT_EQ(w.texts(), std::vector<std::string>{"a"});

  w.clock.advance(40'000);  // exactly 50 ms after the focus
  inject(w.tree, key(true, SDL_SCANCODE_A));
  inject(w.tree, key(false, SDL_SCANCODE_A));
  // A release that no recorded press precedes is dropped.
  inject(w.tree, key(false, SDL_SCANCODE_B));
  EXPECT_EQ(w.keys(), (std::vector<std::string>{"+19", "-19"}));
}

TEST(WindowKeys, AKeyHeldAcrossAFocusLossIsStillReleased) {
  KeyWindow w;
  inject(w.tree, key(true, SDL_SCANCODE_W));
  set_native(w.tree, {.key_window = false});
  inject(w.tree, wev::Focused{false});
  EXPECT_FALSE(window_input(*w.tree.window).keyboard.window_focused);
  // Pressed while unfocused: not recorded, so neither press nor release reaches the widget.
  inject(w.tree, key(true, SDL_SCANCODE_S));
  inject(w.tree, key(false, SDL_SCANCODE_S));
  inject(w.tree, key(false, SDL_SCANCODE_W));
  EXPECT_EQ(w.keys(), (std::vector<std::string>{"+41", "-41"}));
}

TEST(WindowKeys, PressTimeModifiersTravelWithTheRelease) {
  KeyWindow w;
  inject(w.tree, key(true, SDL_SCANCODE_Z, KMOD_LCTRL));
  // Widgets read the held modifiers from the context, e.g. a pointer handler telling a Ctrl-click.
  EXPECT_EQ(w.tree.ctx().meta.key_modifiers.state, kModSuper);
  inject(w.tree, key(false, SDL_SCANCODE_Z, 0));
  ASSERT_EQ(w.field.events.size(), 2u);  // the modifier changes are no widget events
  auto released = *w.field.events.back().item.get<WidgetEventKind::Key>();
  EXPECT_EQ(released->pressed_modifiers.state, kModSuper);
  EXPECT_EQ(released->modifiers.state, 0u);
  EXPECT_EQ(w.tree.ctx().meta.key_modifiers, KeyModifiers{});
  // Each modifier change is marked for the window's widgets.
  EXPECT_TRUE(w.tree.window->lock.lock()->pending_activity & kWindowModifiersChanged);
}

TEST(WindowKeys, TextPassesWithNoModifierButShift) {
  struct Case {
    uint16_t mod;
    const char* text;
    bool delivered;
  };
  for (Case c : {Case{0, "a", true}, Case{KMOD_LSHIFT, "A", true}, Case{KMOD_LCTRL, "a", false},
                 Case{KMOD_LGUI, "a", false}, Case{KMOD_LALT, "a", false}, Case{KMOD_MODE | KMOD_RALT, "@", true},
                 Case{0, "\t", false}, Case{0, "\x7f", false}, Case{0, "\xE6\x97\xA5", true}}) {
    SCOPED_TRACE(c.text);
    KeyWindow w;
    inject(w.tree, key(true, SDL_SCANCODE_A, c.mod));
    inject(w.tree, wev::TextInput{c.text});
    EXPECT_EQ(w.texts(), c.delivered ? std::vector<std::string>{c.text} : std::vector<std::string>{});
  }
}

TEST(WindowKeys, CompositionsAndTheirCommits) {
  KeyWindow w;
  auto preedits = [&] {
    std::vector<Preedit> out;
    for (BoxedWidgetEvent& e : w.field.events) {
      if (auto* p = e.item.get<WidgetEventKind::Preedit>()) out.push_back(*p);
    }
    return out;
  };
  // Cursors come in code points and reach widgets in bytes.
  inject(w.tree, wev::Preedit{"\xE6\x97\xA5\xE6\x9C\xAC", 1, 0});
  inject(w.tree, wev::Preedit{"\xE6\x97\xA5\xE6\x9C\xAC", 0, 2});
  ASSERT_EQ(preedits().size(), 2u);
  EXPECT_EQ(preedits()[0].cursor_start, 3u);
  EXPECT_EQ(preedits()[0].cursor_end, 3u);
  EXPECT_EQ(preedits()[1].cursor_start, 0u);
  EXPECT_EQ(preedits()[1].cursor_end, 6u);
  // A commit of one line break is the input method's own; two characters are text.
  inject(w.tree, wev::TextInput{"\r"});
  inject(w.tree, wev::Preedit{"x", 1, 0});
  inject(w.tree, wev::TextInput{"\r\n"});
  // The next text is a key's again: the control characters stay out.
  inject(w.tree, wev::TextInput{"\r\n"});
  EXPECT_EQ(w.texts(), std::vector<std::string>{"\r\n"});

  // With the input method not allowed, compositions are dropped and text is typed text.
  w.tree.window->lock.lock()->ime_allowed = false;
  inject(w.tree, wev::Preedit{"y", 1, 0});
  inject(w.tree, wev::TextInput{"y"});
  EXPECT_EQ(preedits().size(), 3u);
  EXPECT_EQ(w.texts(), (std::vector<std::string>{"\r\n", "y"}));
}

TEST(WindowKeys, UnhandledKeysReachTheTopLayersKeyListener) {
  for (bool focused : {true, false}) {
    using Code = WidgetEventCode;
    for (Code field_code :
         {Code::Proceed, Code::Stop, Code::GiveBack, Code::Activated, Code::Capture, Code::Bubble, Code::PassThrough}) {
      SCOPED_TRACE(::testing::Message() << "focused " << focused << " code " << int(field_code));
      KeyWindow w;
      w.field.answer = TestWidget::answer_code(field_code);
      if (!focused) w.tree.view->lock.lock()->focused = UiNode();
      auto top = std::make_shared<TestWidget>("top", w.field.log);
      TestWidget& plain = top->add("plain");
      TestWidget& holder = top->add("holder");
      TestWidget& listener = holder.add("listener");
      TestWidget& second = top->add("second");
      listener.node.add_interest(UiNodeInterest::KEY_LISTENER);
      second.node.add_interest(UiNodeInterest::KEY_LISTENER);
      plain.node.add_interest(UiNodeInterest::KEYS);
      auto done = std::make_shared<LayerCompletion>(2);
      run_arm(*w.tree.app, ev::PushLayer{w.tree.view->root_id, std::make_shared<LayerSlot>(top, done)});
      ASSERT_EQ(done->state(), 1);
      w.tree.status_pass();

      inject(w.tree, key(true, SDL_SCANCODE_ESCAPE, 0, SDLK_ESCAPE));
      // Bubble goes on: the answer that ends the delivery decides, and the field's ancestors take no keys.
      const bool handled =
          focused && (field_code == Code::Stop || field_code == Code::Activated || field_code == Code::Capture);
      EXPECT_EQ(listener.events.size(), handled ? 0u : 1u);
      EXPECT_EQ(second.events.size(), 0u);
      EXPECT_EQ(plain.events.size(), 0u);
    }
  }
}

// A focused dialog on the top layer lets a key pass (Tab): the key stays out of the layers under it, whose
// listener (the home view's search field) would take the focus and then get the Escape meant for the dialog;
// a listener inside the dialog gets it instead.
TEST(WindowKeys, KeysADialogLetsPassStayOutOfTheLayersUnderIt) {
  for (bool dialog_listens : {false, true}) {
    SCOPED_TRACE(dialog_listens ? "a listener in the dialog" : "no listener in the dialog");
    KeyWindow w;
    w.field.node.add_interest(UiNodeInterest::KEY_LISTENER);
    auto dialog = std::make_shared<TestWidget>("dialog", w.field.log);
    dialog->node.add_interest(UiNodeInterest::KEYS);
    dialog->answer = TestWidget::answer_code(WidgetEventCode::GiveBack);
    TestWidget& inner = dialog->add("inner");
    if (dialog_listens) inner.node.add_interest(UiNodeInterest::KEY_LISTENER);
    run_arm(*w.tree.app, ev::PushTopItem{w.tree.view->root_id, std::make_shared<LayerSlot>(dialog, nullptr)});
    w.tree.status_pass();
    w.tree.view->lock.lock()->focused = dialog->node;
    w.field.events.clear();

    inject(w.tree, key(true, SDL_SCANCODE_TAB, 0, SDLK_TAB));
    inject(w.tree, key(true, SDL_SCANCODE_ESCAPE, 0, SDLK_ESCAPE));
    EXPECT_EQ(dialog->events.size(), 2u) << "the dialog still gets Escape after the Tab";
    EXPECT_EQ(w.field.events.size(), 0u);
    EXPECT_EQ(inner.events.size(), dialog_listens ? 2u : 0u);
  }
}

TEST(WindowState, FocusGainFlushesAtOnceOtherChangesAfterThirtyMilliseconds) {
  TestTree tree(800, 600, 1, TreeRoot::ViewRoot);
  ManualUiClock clock(kStart);
  TestWidget& watcher = tree.root().add("watcher");
  watcher.node.add_interest(UiNodeInterest::WINDOW_STATE);
  tree.status_pass();
  auto activity = [&] {
    std::vector<int> out;
    for (BoxedWidgetEvent& e : watcher.events) {
      if (auto* a = e.item.get<WidgetEventKind::WindowActivity>()) out.push_back(*a);
    }
    return out;
  };

  inject(tree, wev::Focused{true});
  EXPECT_EQ(tree.sink.tags(), std::vector<uint8_t>{app_event_tag<ev::RunOnApp>});
  tree.deliver();
  EXPECT_EQ(activity(), std::vector<int>{kWindowFocusChanged});

  set_native(tree, {.key_window = false});
  inject(tree, wev::Focused{false});
  clock.advance(10'000);
  inject(tree, wev::Moved{5, 6});
  // The move put the delivery off: 30 ms after it, and keyed timers fire only once their time has passed.
  clock.advance(30'000);
  clock.timer_pass();
  EXPECT_EQ(tree.sink.count(app_event_tag<ev::WindowActivity>), 0u);
  clock.advance(1);
  clock.timer_pass();
  tree.deliver();
  EXPECT_EQ(activity(), (std::vector<int>{kWindowFocusChanged, kWindowFocusChanged | kWindowMoved}));
}

TEST(WindowState, ResizesAreDeferredOncePerWindowAndCarryTheScale) {
  TestTree tree(800, 600, 1, TreeRoot::ViewRoot);
  ManualUiClock clock(kStart);
  inject(tree, wev::Resized{900, 700});
  clock.advance(20'000);
  inject(tree, wev::Resized{1000, 700});
  clock.advance(30'001);
  clock.timer_pass();
  std::vector<ev::WindowGeometry> posted;
  for (testing::CapturedEvent& c : tree.sink.take()) {
    if (auto* g = c.event.get<ev::WindowGeometry>()) posted.push_back(*g);
  }
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].flag, 0u);

  for (auto [scale, fixed] : {std::pair{2.0, 2048u}, std::pair{1.5, 1536u}}) {
    set_native(tree, {.key_window = true, .scale = scale});
    inject(tree, wev::DisplayChanged{0});
    clock.advance(30'001);
    clock.timer_pass();
    std::vector<testing::CapturedEvent> events = tree.sink.take();
    ASSERT_EQ(events.size(), 1u);
    auto* g = events[0].event.get<ev::WindowGeometry>();
    ASSERT_TRUE(g);
    EXPECT_EQ(g->flag, 1u);
    EXPECT_EQ(g->fallback_scale, fixed);
  }
  EXPECT_EQ(scale_to_fixed(-1), 0u);
  EXPECT_EQ(scale_to_fixed(std::nan("")), 0u);
  EXPECT_EQ(scale_to_fixed(1e12), UINT32_MAX);
  EXPECT_EQ(scale_to_fixed(1.0 / 2048), 1u);  // half away from zero
}

TEST(WindowState, MaximizingIsToldToTheWidgets) {
  TestTree tree(800, 600, 1, TreeRoot::ViewRoot);
  ManualUiClock clock(kStart);
  TestWidget& watcher = tree.root().add("watcher");
  watcher.node.add_interest(UiNodeInterest::WINDOW_STATE);
  tree.status_pass();
  set_native(tree, {.maximized = true, .key_window = true});
  inject(tree, wev::Resized{1280, 800});
  inject(tree, wev::Resized{1280, 800});
  ASSERT_EQ(watcher.events.size(), 1u);
  EXPECT_EQ(*watcher.events[0].item.get<WidgetEventKind::WindowState>(), 1);
}

TEST(WindowState, EventsOfUnknownWindowsChangeNothing) {
  TestTree tree;
  ManualUiClock clock(kStart);
  kshell::ActiveEventLoop loop;
  handle_window_event(tree.app, loop, 77, wev::Resized{1, 1});
  handle_window_event(tree.app, loop, 77, wev::Focused{true});
  // A window without native window or stand-in has nothing to answer with.
  handle_window_event(tree.app, loop, tree.window->window_id, wev::Focused{true});
  clock.advance(30'001);
  clock.timer_pass();
  EXPECT_EQ(tree.sink.tags(), std::vector<uint8_t>{});
}

}  // namespace
}  // namespace kgui::window_event_dispatch_test
