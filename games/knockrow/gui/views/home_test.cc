#include "games/knockrow/gui/views/home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "games/knockrow/gui/widgets/scene_layout_editor/editor_shared.h"
#include "games/knockrow/localization/game_texts.h"
#include "games/knockrow/testing/joined_refreshes.h"
#include "games/knockrow/testing/joined_thumbnails.h"
#include "games/knockrow/testing/render_fixture.h"
#include "games/knockrow/testing/scene_rows.h"
#include "games/knockrow/testing/widget_labels.h"
#include "kdb/testing/temp_dir.h"
#include "kdb/testing/test_db.h"
#include "kgui/app/event_loop.h"
#include "kgui/testing/offscreen_window.h"
#include "kgui/testing/pinned_font_config.h"
#include "kgui/testing/test_tree.h"
#include "kgui/testing/theme_probe.h"
#include "kgui/testing/widget_probes.h"
#include "kgui/testing/window_events.h"
#include "kgui/text/font/native_font/font_registry.h"
#include "kgui/ui/keyboard_event.h"
#include "kgui/ui/ui_context/context_values.h"
#include "kgui/ui/ui_view/view_root.h"
#include "kgui/ui/ui_widgets/image_widget/image_widget.h"
#include "kgui/ui/ui_widgets/ui_boxs/constrained_boxes.h"
#include "kgui/ui/ui_widgets/ui_buttons/button.h"
#include "kgui/ui/ui_widgets/ui_dialogs/dialog.h"
#include "kgui/ui/ui_widgets/ui_popups/pop_confirm.h"
#include "kgui/ui/ui_widgets/ui_texts/text.h"
#include "kgui/ui/ui_widgets/ui_texts/text_field.h"

namespace knockrow::gui {
namespace {

using kgui::testing::widgets_of_type;
using testing::label_keys;
using Path = std::vector<kgui::UiWidget*>;
using Ancestors = kgui::AncestorsOver<Path, decltype([](kgui::UiWidget* w) -> kgui::UiWidget& { return *w; })>;
using M = SceneSortMode;

std::shared_ptr<const kgui::KeyboardEvent> key(kgui::KeyCode code, kgui::KeyState state = kgui::KeyState::Pressed) {
  auto k = std::make_shared<kgui::KeyboardEvent>();
  k->physical = kgui::PhysicalKey::from_code(code);
  k->logical = kgui::LogicalKey{kgui::LogicalKey::Kind::Named, static_cast<uint32_t>(code), nullptr};
  k->state = state;
  return k;
}

kgui::WidgetEventControl send_to_field(kgui::TextField& field, kgui::testing::TestTree& tree,
                                       kgui::WidgetEventItem item) {
  Path path;
  Ancestors ancestors(path, 0);
  return field.on_event(kgui::BoxedWidgetEvent{std::move(item), field.ui_node().id(), 0}, ancestors, tree.ctx());
}

// The names on the grid's scene tiles, in order.
std::vector<std::string> tile_names(kgui::UiWidget& root) {
  std::vector<std::string> names;
  for (kgui::TextRaw* t : widgets_of_type<kgui::TextRaw>(root)) {
    if (const auto* marked = std::get_if<kgui::TextWgText1ColorMarker>(&t->props.text)) {
      if (const auto* name = std::get_if<std::string>(&marked->text.v)) names.push_back(*name);
    }
  }
  return names;
}

// The grid's 220 x 220 tile boxes as last placed: the new-scene tile's first.
std::vector<kgui::Rect> tile_rects(kgui::UiWidget& root) {
  std::vector<kgui::Rect> rects;
  for (kgui::SizedBoxRaw* b : widgets_of_type<kgui::SizedBoxRaw>(root)) {
    if (b->props.size.width != 220 || b->props.size.height != 220) continue;
    kgui::CellLock lock(b->ui_node().cell());
    rects.push_back(b->ui_node().cell().rect.reactive);
  }
  return rects;
}

// Runs status passes until `done` holds (at most a generous deadline).
template <class F>
bool settle_until(kgui::testing::TestTree& tree, F done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    tree.status_pass();
  }
  return true;
}

class HomeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kgui::set_font_registry_config(kgui::testing::pinned_font_config()); }

  void SetUp() override {
    SceneStore store{[]() -> klib::Future<GameResult<AppData>> { co_return std::unexpected(GameError("disk gone")); },
                     &cell, [this](klib::Future<void> refresh) { refreshes.push_back(std::move(refresh)); }, &settings};
    settings.set_search_ime(false);
    HomeView view = Home::build(SceneListHooks{}, std::move(store));
    state = view.list._st;
    tree.root().kids.items.push_back(std::move(view.root));
    tree.status_pass();  // mounts: the load starts, the width is taken
    tree.frame();
    auto fields = widgets_of_type<kgui::TextField>(tree.root());
    ASSERT_EQ(fields.size(), 1u);
    field = fields[0];
  }

  // The sort bar: each button's label id, and whether it is the selected one.
  std::vector<std::pair<uint32_t, bool>> sort_bar() {
    std::vector<std::pair<uint32_t, bool>> out;
    for (auto* b : widgets_of_type<kgui::ButtonRaw<kgui::ButtonOnClick>>(tree.root())) {
      for (uint32_t k : label_keys(*b)) {
        if (k == 305 || k == 311 || k == 291) out.emplace_back(k, b->props.bg == kgui::ThemeColor::primary());
      }
    }
    return out;
  }
  kgui::WidgetEventControl send(kgui::WidgetEventItem item) { return send_to_field(*field, tree, std::move(item)); }
  void type(std::string text) { send(kgui::WidgetEventItem::make<kgui::WidgetEventKind::TextInput>(std::move(text))); }
  kgui::WidgetEventCode press(kgui::KeyCode code, kgui::KeyState state = kgui::KeyState::Pressed) {
    return send(kgui::WidgetEventItem::make<kgui::WidgetEventKind::Key>(key(code, state))).code;
  }
  // Applies what the callbacks queued, then one frame.
  void settle() {
    tree.status_pass();
    tree.frame();
  }
  std::string search_text() { return state->fields.lock()->search_text; }

  kdb::testing::TempDir dir;
  ThumbnailCacheCell cell{[this]() -> GameResult<std::filesystem::path> { return dir.file("cache.db"); },
                          kdb::posix_file_system()};
  AppSettingsCell settings{dir.file("settings.json")};
  std::vector<klib::Future<void>> refreshes;  // spawned, not run
  std::shared_ptr<SceneListState> state;
  kgui::testing::TestTree tree;
  kgui::TextField* field = nullptr;
};

TEST_F(HomeTest, TheListTakesTheWindowWidthWhenMounted) {
  EXPECT_EQ(state->fields.lock()->columns, 3u);  // 800 wide
  EXPECT_EQ(refreshes.size(), 2u);  // the mount's job (it starts the load) and the refresh for the width
}

TEST_F(HomeTest, TypingHidesTheSortButtonsAndClearingShowsTheCurrentMode) {
  using Bar = std::vector<std::pair<uint32_t, bool>>;
  EXPECT_EQ(sort_bar(), (Bar{{305, true}, {311, false}, {291, false}}));
  const size_t start = refreshes.size();

  type("s");
  settle();
  EXPECT_EQ(search_text(), "s");
  EXPECT_EQ(sort_bar(), Bar{});
  type("p");
  EXPECT_TRUE(state->set_sort_mode(M::Title));  // kept for later
  settle();
  EXPECT_EQ(sort_bar(), Bar{});
  EXPECT_EQ(refreshes.size(), start + 3);

  press(kgui::KeyCode::Backspace);
  press(kgui::KeyCode::Backspace);
  settle();
  EXPECT_EQ(search_text(), "");
  EXPECT_EQ(sort_bar(), (Bar{{305, false}, {311, false}, {291, true}}));
  EXPECT_EQ(refreshes.size(), start + 5);

  // The selected button changes nothing; another one selects its mode.
  auto buttons = widgets_of_type<kgui::ButtonRaw<kgui::ButtonOnClick>>(tree.root());
  auto with_label = [&](uint32_t id) {
    for (auto* b : buttons)
      if (label_keys(*b) == std::vector<uint32_t>{id}) return b;
    return static_cast<kgui::ButtonRaw<kgui::ButtonOnClick>*>(nullptr);
  };
  with_label(291)->invoke_on_click();
  EXPECT_EQ(refreshes.size(), start + 5);
  with_label(311)->invoke_on_click();
  settle();
  EXPECT_EQ(sort_bar(), (Bar{{305, false}, {311, true}, {291, false}}));
  EXPECT_EQ(refreshes.size(), start + 6);
}

TEST_F(HomeTest, EscapeClearsANonEmptySearchOnceAndIsAlwaysConsumed) {
  const size_t start = refreshes.size();
  EXPECT_EQ(press(kgui::KeyCode::Escape), kgui::WidgetEventCode::Stop);  // empty field: consumed, nothing changes
  settle();
  EXPECT_EQ(refreshes.size(), start);

  type("dom");
  settle();
  ASSERT_EQ(refreshes.size(), start + 1);
  EXPECT_EQ(press(kgui::KeyCode::Escape, kgui::KeyState::Released),
            kgui::WidgetEventCode::Stop);  // a release is the field's
  EXPECT_EQ(field->st.st.ed.text, "dom");
  EXPECT_EQ(press(kgui::KeyCode::Escape), kgui::WidgetEventCode::Stop);
  EXPECT_EQ(search_text(), "");
  EXPECT_EQ(field->st.st.ed.text, "");  // emptied at once, the list refreshed once for it
  settle();
  EXPECT_EQ(refreshes.size(), start + 2);
  EXPECT_EQ(sort_bar().size(), 3u);
}

// The input-method switch is read when the field is built and again each time it gains the focus, which also
// drops a composition left over.
TEST_F(HomeTest, TheFieldTakesTheInputMethodSwitchWhenItGainsTheFocus) {
  EXPECT_TRUE(field->props.ime_disabled);
  settings.set_search_ime(true);
  field->st.ime_preedit.text = "ni";
  EXPECT_TRUE(field->props.ime_disabled);
  send(kgui::WidgetEventItem::make<kgui::WidgetEventKind::Focus>(true));
  EXPECT_FALSE(field->props.ime_disabled);
  EXPECT_EQ(field->st.ime_preedit.text, "");
}

TEST_F(HomeTest, ALoadFailureShowsItsTextUntilTypingRebuildsTheGrid) {
  auto failure_shown = [&] {
    for (kgui::TextRaw* t : widgets_of_type<kgui::TextRaw>(tree.root())) {
      const auto* s = std::get_if<kgui::UiStr>(&t->props.text);
      const auto* lc = s ? std::get_if<kgui::LcText>(&s->v) : nullptr;
      if (lc && lc->key == 287) return lc->replaces == std::vector<std::string>{"disk gone"};
    }
    return false;
  };
  // The mount's job starts the load through the store's spawner too: the jobs run in the order spawned.
  for (size_t i = 0; i < refreshes.size() && !failure_shown(); ++i) {
    klib::Future<void> job = std::move(refreshes[i]);  // a job run may spawn another: `refreshes` grows
    kdb::testing::run(std::move(job));
    tree.status_pass();
  }
  ASSERT_TRUE(failure_shown());
  const size_t plus_and_settings = widgets_of_type<kgui::ButtonRaw<kgui::ButtonOnClickFull>>(tree.root()).size();
  EXPECT_EQ(plus_and_settings, 2u);

  type("k");
  ASSERT_FALSE(refreshes.empty());
  kdb::testing::run(std::move(refreshes.back()));
  settle();
  EXPECT_FALSE(failure_shown());
  EXPECT_EQ(widgets_of_type<kgui::ButtonRaw<kgui::ButtonOnClickFull>>(tree.root()).size(), 2u);
}

// Pinyin through the home view: what is typed into its search field finds a Chinese name by its pinyin as the
// app settings the view reads say, and with them following the system, as the system's first language says;
// a text that matches nothing leaves the new-scene tile alone.
class HomeSearchTest : public testing::SceneStoreTest {
 protected:
  static void SetUpTestSuite() { kgui::set_font_registry_config(kgui::testing::pinned_font_config()); }
  void SetUp() override {
    SceneStoreTest::SetUp();
    if (const char* lang = std::getenv("LANG")) lang_ = lang;
  }
  // The system language is read from the environment: put it back.
  void TearDown() override {
    if (lang_) {
      setenv("LANG", lang_->c_str(), 1);
    } else {
      unsetenv("LANG");
    }
  }
  ThumbnailCacheCell cell{[this]() -> GameResult<std::filesystem::path> { return dir.file("cache.db"); },
                          kdb::posix_file_system()};
  std::optional<std::string> lang_;
};

TEST_F(HomeSearchTest, PinyinFollowsTheViewsSettingsAndTheSystemLanguage) {
  SceneLayout latin = SceneLayout::create(), chinese = SceneLayout::create();
  latin.name = "Spiral tower";
  chinese.name = "\u5317\u4EAC";  // Beijing
  testing::push_scenes(*data, {latin, chinese});
  using Names = std::vector<std::string>;
  struct Case {
    PinyinSearchMode mode;
    const char* lang;
    Names shown;
  };
  const Case cases[] = {
      {PinyinSearchMode::FollowSystem, "zh_CN.UTF-8", {chinese.name}},
      {PinyinSearchMode::FollowSystem, "en_US.UTF-8", {}},
      {PinyinSearchMode::Enabled, "en_US.UTF-8", {chinese.name}},
      {PinyinSearchMode::Disabled, "zh_CN.UTF-8", {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    const std::string settings_file = fmt::format("settings{}.json", n++);
    AppSettingsCell settings{dir.file(settings_file.c_str())};
    settings.set_pinyin_search(c.mode);
    setenv("LANG", c.lang, 1);
    testing::JoinedRefreshes refreshes;
    kgui::testing::TestTree tree;
    SceneListHooks hooks;
    hooks.queue_thumbnail = [](ThumbnailRequest) {};  // placeholders only
    HomeView view = Home::build(
        std::move(hooks), SceneStore{[db = db] { return AppData::open_in(db); }, &cell, refreshes.hook(), &settings});
    tree.root().kids.items.push_back(std::move(view.root));
    ASSERT_TRUE(settle_until(tree, [&] { return tile_names(tree.root()).size() == 2; })) << "loaded";
    auto fields = widgets_of_type<kgui::TextField>(tree.root());
    ASSERT_EQ(fields.size(), 1u);
    send_to_field(*fields[0], tree,
                  kgui::WidgetEventItem::make<kgui::WidgetEventKind::TextInput>(std::string("beijing")));
    // The rebuild for the text replaces the two tiles.
    EXPECT_TRUE(settle_until(tree, [&] { return tile_names(tree.root()) == c.shown; }))
        << tile_names(tree.root()).size();
    // The settings button and the new-scene tile's plus are there whatever matched.
    EXPECT_EQ(widgets_of_type<kgui::ButtonRaw<kgui::ButtonOnClickFull>>(tree.root()).size(), 2u + 4 * c.shown.size());
  }
}

// The home page with two stored scenes, "first" used last and so listed first, in a window 600 high (800 wide
// unless a case asks for a narrower one) drawn on lavapipe; what its hooks were asked is logged.
class HomeClickTest : public testing::SceneStoreTest {
 protected:
  static void SetUpTestSuite() { kgui::set_font_registry_config(kgui::testing::pinned_font_config()); }
  using FullButton = kgui::ButtonRaw<kgui::ButtonOnClickFull>;

  struct Log {
    int settings = 0;
    std::vector<std::optional<EditorSource>> edits;  // none: a new scene
    std::vector<SceneLayout> plays;
  };

  struct Stage {
    testing::JoinedRefreshes refreshes;  // first: joined after the widgets went
    Log log;
    std::shared_ptr<SceneListState> state;
    // Last: its widgets, whose hooks write to `log`, go first.
    kgui::testing::OffscreenWindow window;
    kgui::testing::TestTree& tree = window.tree;

    Stage(const std::shared_ptr<kdb::DB>& db, ThumbnailCacheCell& cell, AppSettingsCell& settings, uint32_t width = 800)
        : window(width, 600, kgpu::TextureFormat::Rgba8Unorm, 1, kgui::testing::TreeRoot::ViewRoot) {
      tree.ctx().meta.provide(kgui::UiAnimations{.enabled = false});
      const std::span<const uint8_t> tables[] = {kgui::toolkit_text_table(), game_text_table()};
      tree.ctx().meta.text_lookup = std::make_shared<kgui::TextLookup>(kgui::TextLookup::build({"en-US"}, tables));
      SceneListHooks hooks;
      hooks.queue_thumbnail = [](ThumbnailRequest) {};  // placeholders only
      hooks.open_app_settings = [this](kgui::UiContext&) { ++log.settings; };
      hooks.open_scene_editor = [this](std::optional<EditorSource> source, kgui::UiContext&) {
        log.edits.push_back(std::move(source));
      };
      hooks.show_play_view = [this](SceneLayout scene, kgui::UiContext&) { log.plays.push_back(std::move(scene)); };
      HomeView view = Home::build(
          std::move(hooks), SceneStore{[db] { return AppData::open_in(db); }, &cell, refreshes.hook(), &settings});
      state = view.list._st;
      tree.root().kids.items.push_back(kgui::UiWidgetBox::make<kgui::testing::FixedPlace>(
          kgui::testing::FixedPlaceProps{kgui::Rect{0, 0, float(width), 600}, std::move(view.root)}));
      tree.root().node.mark_dirty(true);
    }
    // Status passes and frames until `done` holds (at most a generous deadline).
    template <class F>
    bool until(F done) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      for (;;) {
        tree.deliver();
        tree.status_pass();
        tree.frame();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    // Until both scenes are listed and no rebuild of the grid is on its way: the mount's width and the load
    // each rebuild it, and a rebuild landing later would replace the tiles (and the widgets a case holds).
    bool loaded() {
      const bool settled = until([&] {
        auto f = state->fields.lock();
        return f->queued_generation == f->generation && tile_names(tree.root()).size() == 2;
      });
      until([] { return true; });  // applies the rows queued last
      return settled;
    }
    // One frame on the GPU, read back.
    void draw() {
      kgui::UiWidget& page = tree.root().kids.items.back().held();
      const kgui::Rect all = tree.ctx().viewport();
      ASSERT_TRUE(window.render([&](kgui::UiContextData& ctx) { kgui::testing::run_passes(page, all, ctx); }));
      window.read_back();
    }
    kgpu::testing::Rgba colour(kgui::ThemeColor c) {
      const kgui::Color v = c.resolve(tree.ctx().meta);
      return {v.r, v.g, v.b, v.a};
    }
    // The dialog on the window's top layer, if any.
    kgui::Dialog* dialog() {
      auto& items = tree.view_root()->top_layer.rows.items;
      return items.empty() ? nullptr : items.front()->as_any().downcast<kgui::Dialog>();
    }
    std::vector<FullButton*> full_buttons() { return widgets_of_type<FullButton>(tree.root()); }
    // The sort bar's button labelled `id`.
    kgui::ButtonRaw<kgui::ButtonOnClick>* sort_button(uint32_t id) {
      for (auto* b : widgets_of_type<kgui::ButtonRaw<kgui::ButtonOnClick>>(tree.root()))
        if (label_keys(*b) == std::vector<uint32_t>{id}) return b;
      return nullptr;
    }
  };

  void SetUp() override {
    SceneStoreTest::SetUp();
    first = testing::small_scene(1);
    second = testing::small_scene(2);
    first.name = "first";
    first.accessed_at = 2;
    second.name = "second";
    second.accessed_at = 1;
    rows = testing::push_scenes(*data, {first, second});
    ASSERT_EQ(rows.size(), 2u);
  }

  ThumbnailCacheCell cell{[this]() -> GameResult<std::filesystem::path> { return dir.file("cache.db"); },
                          kdb::posix_file_system()};
  AppSettingsCell settings{dir.file("settings.json")};
  SceneLayout first, second;
  std::vector<uint64_t> rows;
};

// Every button of the home page pressed with the mouse at its middle, through the window's hit test: the
// hit test finds the button itself (not its label or icon), and the press does what the button is for.
TEST_F(HomeClickTest, EveryButtonPressedAtItsMiddleDoesItsJob) {
  // The page's own buttons in tree order: Setting, the new-scene tile's plus, then per scene tile play, edit,
  // duplicate and the delete confirmation's bin.
  enum Full { kSetting, kPlus, kPlay, kEdit, kDuplicate };
  struct Case {
    const char* name;
    std::function<kgui::UiWidget*(Stage&)> button;
    std::function<void(Stage&)> check;
  };
  auto full = [](size_t i) { return [i](Stage& s) -> kgui::UiWidget* { return s.full_buttons().at(i); }; };
  auto of_tile = [&](size_t tile, Full b) { return full(b + 4 * tile); };
  auto sort = [](uint32_t id) { return [id](Stage& s) -> kgui::UiWidget* { return s.sort_button(id); }; };
  auto mode = [](M expected) {
    return [expected](Stage& s) { EXPECT_EQ(s.state->fields.lock()->sort_mode, expected); };
  };
  const Case cases[] = {
      {"Setting", full(kSetting), [](Stage& s) { EXPECT_EQ(s.log.settings, 1); }},
      {"new scene", full(kPlus),
       [](Stage& s) {
         ASSERT_EQ(s.log.edits.size(), 1u);
         EXPECT_FALSE(s.log.edits[0].has_value()) << "a new scene, not an empty stored one";
         EXPECT_EQ(open_editor_scene(s.log.edits[0]).scene.tiles, std::vector<DominoTile>{DominoTile{}})
             << "one tile at the origin";
       }},
      {"play the first", full(kPlay),
       [&](Stage& s) {
         ASSERT_EQ(s.log.plays.size(), 1u);
         EXPECT_EQ(s.log.plays[0].id, first.id);
       }},
      {"edit the first", full(kEdit),
       [&](Stage& s) {
         ASSERT_EQ(s.log.edits.size(), 1u);
         EXPECT_EQ(s.log.edits[0].value().row, rows[0]);
         SceneLayout expected = first;  // as stored; an earlier case's play touched it
         expected.accessed_at = s.log.edits[0].value().scene.accessed_at;
         EXPECT_EQ(s.log.edits[0].value().scene, expected);
       }},
      {"duplicate the second", of_tile(1, kDuplicate),
       [&](Stage& s) {
         ASSERT_EQ(s.log.edits.size(), 1u);
         EXPECT_EQ(s.log.edits[0].value().row, std::nullopt);
         EXPECT_EQ(s.log.edits[0].value().scene.name, "second");
         EXPECT_NE(s.log.edits[0].value().scene.id, second.id);
       }},
      {"sort by creation", sort(311), mode(M::Created)},
      {"sort by title", sort(291), mode(M::Title)},
      {"the selected Recent again", sort(305), mode(M::Recent)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stage s(db, cell, settings);
    ASSERT_TRUE(s.loaded());
    ASSERT_EQ(s.full_buttons().size(), 2u + 4 * 2);
    kgui::UiWidget* button = c.button(s);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(kgui::testing::press_reaches(button->ui_node(), s.tree.ctx()), true);
    ASSERT_TRUE(kgui::testing::click_middle(s.tree, button->ui_node()));
    s.until([] { return true; });
    c.check(s);
    EXPECT_LE(s.log.edits.size() + s.log.plays.size() + size_t(s.log.settings), 1u) << "one job only";
  }
}

// The bin asks first: beside it in a wide window, in a dialog in a narrow one (the dialog's buttons once sat
// partly outside their box, and a press at Ok's middle did not reach it). Ok, pressed at its middle, deletes
// that scene's row and takes its tile off the grid. home_delete_question.png and home_delete_dialog.png beside
// this file are the frames with the question shown.
TEST_F(HomeClickTest, TheBinAsksAndOkDeletesTheScene) {
  struct Case {
    const char* name;
    uint32_t width;
    size_t scene;  // 0 first, 1 second
    bool dialog;
    const char* png;
  };
  const Case cases[] = {
      {"popup beside the bin", 800, 1, false, "home_delete_question.png"},
      {"dialog in a narrow window", 479, 0, true, "home_delete_dialog.png"},
  };
  const SceneLayout* scenes[] = {&first, &second};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stage s(db, cell, settings, c.width);
    ASSERT_TRUE(s.loaded());
    auto confirms = widgets_of_type<kgui::PopConfirm>(s.tree.root());
    ASSERT_EQ(confirms.size(), 2u);
    kgui::PopConfirm& ask = *confirms[c.scene];
    // The confirmation lies over its bin (its tile's last button) and takes the press itself.
    EXPECT_EQ(kgui::testing::placed_middle(ask.node, s.tree.ctx()),
              kgui::testing::placed_middle(s.full_buttons().at(5 + 4 * c.scene)->ui_node(), s.tree.ctx()));
    EXPECT_EQ(kgui::testing::press_reaches(ask.node, s.tree.ctx()), true);
    ASSERT_TRUE(kgui::testing::click_middle(s.tree, ask.node));

    // Cancel, Ok (and the dialog's close button).
    std::vector<kgui::ButtonRaw<kgui::ButtonOnClick>*> answers;
    ASSERT_TRUE(s.until([&] {
      if (c.dialog) {
        if (kgui::Dialog* d = s.dialog()) answers = widgets_of_type<kgui::ButtonRaw<kgui::ButtonOnClick>>(*d);
      } else if (ask.st.popup) {
        answers = widgets_of_type<kgui::ButtonRaw<kgui::ButtonOnClick>>(ask.st.popup->props.popup);
      }
      return !answers.empty();
    })) << "the question shows";
    ASSERT_EQ(answers.size(), c.dialog ? 3u : 2u);
    s.until([] { return true; });  // laid out again, as any hover would
    EXPECT_EQ(kgui::testing::press_reaches(answers[1]->ui_node(), s.tree.ctx()), true);

    // On the screen: Ok is drawn whole in the danger colour where the press lands.
    s.draw();
    s.window.write_png(::testing::TempDir() + c.png);
    const kgui::Rect ok = answers[1]->ui_node().cell().rect.reactive;
    for (const float y : {(ok.top + ok.bottom) / 2, ok.bottom - 5}) {
      const auto drawn = s.window.pixel(uint32_t(ok.left) + 4, uint32_t(y));
      EXPECT_LE(kgui::testing::channel_diff(drawn, s.colour(kgui::ThemeColor::error())), 2)
          << y << " " << s.window.save_test_frame();
    }

    ASSERT_TRUE(kgui::testing::click_middle(s.tree, answers[1]->ui_node()));
    const SceneLayout& kept = *scenes[1 - c.scene];
    EXPECT_TRUE(s.until([&] { return tile_names(s.tree.root()) == std::vector<std::string>{kept.name}; }));
    auto stored = kdb::testing::run(data->all_scenes());
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->scenes.size(), 1u);
    EXPECT_EQ(stored->scenes[0].scene.id, kept.id);
    rows[c.scene] = testing::push_scenes(*data, {*scenes[c.scene]}).at(0);  // back for the next case
  }
}

class HomeOnScreenTest : public testing::SceneStoreTest {
 protected:
  static void SetUpTestSuite() { kgui::set_font_registry_config(kgui::testing::pinned_font_config()); }
  ThumbnailCacheCell cell{[this]() -> GameResult<std::filesystem::path> { return dir.file("cache.db"); },
                          kdb::posix_file_system()};
  AppSettingsCell settings{dir.file("settings.json")};
  testing::JoinedThumbnails thumbnails{cell};
  testing::JoinedRefreshes refreshes;
};

// The home view drawn by the window's renderer (lavapipe, validation on): once mounted, the grid shows the
// new-scene tile and then one 220 x 220 tile per stored scene, 8 apart in one row, each scene tile with its
// play button in the theme's primary colour and its thumbnail, rendered for the tile on the window's own
// device, stored in the cache and drawn by the tile's image widget. home_frame.png beside this file is the
// frame.
TEST_F(HomeOnScreenTest, TheGridShowsTheNewSceneTileThenTheScenesWithTheirThumbnails) {
  SceneLayout first = testing::small_scene(1), second = testing::small_scene(2);
  first.name = "first";
  first.accessed_at = 2;  // used last: listed first
  second.name = "second";
  second.accessed_at = 1;
  testing::push_scenes(*data, {first, second});

  kgui::testing::OffscreenWindow window(1000, 700);
  const std::span<const uint8_t> tables[] = {kgui::toolkit_text_table(), game_text_table()};
  window.tree.ctx().meta.text_lookup = std::make_shared<kgui::TextLookup>(kgui::TextLookup::build({"en-US"}, tables));
  SceneListHooks hooks;
  hooks.queue_thumbnail = thumbnails.hook();
  HomeView view = Home::build(
      std::move(hooks), SceneStore{[db = db] { return AppData::open_in(db); }, &cell, refreshes.hook(), &settings});
  window.tree.root().kids.items.push_back(kgui::UiWidgetBox::make<kgui::testing::FixedPlace>(
      kgui::testing::FixedPlaceProps{kgui::Rect{0, 0, 1000, 700}, std::move(view.root)}));

  auto images_decoded = [&] {
    size_t decoded = 0;
    for (kgui::ImageWidget* w : widgets_of_type<kgui::ImageWidget>(window.tree.root())) decoded += w->st.img ? 1 : 0;
    return decoded;
  };
  // The tree runs the status passes (mounting, the queued rows, the swapped-in images); each frame draws the
  // home view whole.
  kgui::UiWidget& home = window.tree.root().kids.items.back().held();
  auto frame = [&] {
    window.tree.status_pass();
    const bool drawn = window.render([&](kgui::UiContextData& ctx) {
      kgui::testing::run_passes(home, {0, 0, 1000, 700}, ctx);
    });
    window.read_back();  // waits for the frame, so frames never pile up
    return drawn;
  };
  // Rendering a thumbnail on lavapipe takes seconds on a busy machine.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  do {
    ASSERT_TRUE(frame());
  } while ((tile_rects(window.tree.root()).size() < 3 || images_decoded() < 2) &&
           std::chrono::steady_clock::now() < deadline);
  ASSERT_TRUE(frame());
  const std::vector<kgui::Rect> tiles = tile_rects(window.tree.root());
  window.write_png(::testing::TempDir() + "home_frame.png");  // home_frame.png beside this file
  ASSERT_EQ(tiles.size(), 3u) << window.save_test_frame();
  ASSERT_EQ(images_decoded(), 2u) << window.save_test_frame();
  for (size_t i = 0; i < tiles.size(); ++i) {
    EXPECT_EQ(tiles[i].right - tiles[i].left, 220) << i;
    EXPECT_EQ(tiles[i].bottom - tiles[i].top, 220) << i;
    EXPECT_EQ(tiles[i].top, tiles[0].top) << i;
    if (i > 0) {
      EXPECT_EQ(tiles[i].left, tiles[i - 1].right + 8) << i;
    }
  }

  const kgui::UiContextMeta& meta = window.tree.ctx().meta;
  auto rgba = [](kgui::Color c) { return kgpu::testing::Rgba{c.r, c.g, c.b, c.a}; };
  const auto tile_bg = rgba(kgui::ThemeColor::bg_lerp_fg(0.08f).resolve(meta));
  const auto background = rgba(kgui::ThemeColor::bg().resolve(meta));
  const auto new_tile = window.pixel(uint32_t(tiles[0].left) + 6, uint32_t(tiles[0].top) + 20);
  EXPECT_LE(kgui::testing::channel_diff(new_tile, tile_bg), 2) << window.save_test_frame();
  EXPECT_GT(kgui::testing::channel_diff(new_tile, background), 2);
  const auto primary = rgba(kgui::ThemeColor::primary().resolve(meta));
  auto cache = kdb::testing::run(cell.open());
  ASSERT_TRUE(cache);
  const SceneLayout* shown[] = {&first, &second};
  for (size_t i = 1; i < tiles.size(); ++i) {
    bool play_drawn = false;
    for (uint32_t y = uint32_t(tiles[i].top); y < uint32_t(tiles[i].bottom) && !play_drawn; ++y)
      for (uint32_t x = uint32_t(tiles[i].left); x < uint32_t(tiles[i].right) && !play_drawn; ++x)
        play_drawn = kgui::testing::channel_diff(window.pixel(x, y), primary) <= 2;
    EXPECT_TRUE(play_drawn) << i << " " << window.save_test_frame();

    // The tile's corners show its scene's stored thumbnail, pixel for pixel (220 x 220 at scale 1).
    auto stored = kdb::testing::run((*cache)->get(kdb::ThumbnailId{shown[i - 1]->id, 0}));
    ASSERT_TRUE(stored && *stored) << i;
    const kgpu::testing::Image thumb = testing::decode_png((*stored)->data);
    ASSERT_EQ(thumb.width, 220u);
    for (const auto& [dx, dy] : {std::pair{4u, 4u}, {215u, 4u}, {4u, 215u}, {215u, 215u}}) {
      const auto drawn = window.pixel(uint32_t(tiles[i].left) + dx, uint32_t(tiles[i].top) + dy);
      EXPECT_LE(kgui::testing::channel_diff(drawn, thumb.at(dx, dy)), 2) << i << " at " << dx << "," << dy;
      EXPECT_GT(kgui::testing::channel_diff(drawn, background), 2) << i << " at " << dx << "," << dy;
    }
  }
}

}  // namespace
}  // namespace knockrow::gui
