#include "games/knockrow/gui/widgets/scene_list/scene_tile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <mutex>
#include <thread>

#include "games/knockrow/gui/widgets/scene_list/scene_grid.h"
#include "games/knockrow/testing/scene_rows.h"
#include "kdb/testing/temp_dir.h"
#include "kdb/testing/test_db.h"
#include "kgui/testing/offscreen_window.h"
#include "kgui/testing/pinned_font_config.h"
#include "kgui/testing/test_tree.h"
#include "kgui/testing/widget_probes.h"
#include "kgui/text/font/native_font/font_registry.h"
#include "kgui/ui/ui_widget/node_placement.h"
#include "kgui/ui/ui_widgets/image_widget/image_widget.h"
#include "kgui/ui/ui_widgets/ui_boxs/lay_over.h"
#include "kgui/ui/ui_widgets/ui_boxs/simple_boxes.h"
#include "kgui/ui/ui_widgets/ui_buttons/button.h"
#include "kgui/ui/ui_widgets/ui_popups/pop_confirm.h"
#include "kgui/ui/ui_widgets/ui_texts/text.h"
#include "klib/tools/image_tools.h"

namespace knockrow::gui {
namespace {

using kdb::testing::run;
using kgui::UiWidgetBox;
using Path = std::vector<kgui::UiWidget*>;
using Ancestors = kgui::AncestorsOver<Path, decltype([](kgui::UiWidget* w) -> kgui::UiWidget& { return *w; })>;
using Click = kgui::ButtonOnClickFull;

// Waits (at most a generous deadline) until `done` holds.
template <class F>
bool eventually(F done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

klib::Future<std::move_only_function<void()>> no_grid(GridContent) {
  co_return [] {};
}

SceneLayout scene_with_track(std::string name, uint64_t modified_at) {
  SceneLayout s = SceneLayout::create();
  s.name = std::move(name);
  s.modified_at = modified_at;
  s.tiles = {{{-0.05f, 0.0f}, 0.0f, 0.0f}};
  CurveTrackData track;  // id 0: numbered when played
  track.path = {{-0.1f, -0.1f}, {0.0f, -0.15f}, {0.1f, -0.1f}};
  s.curve_tracks.push_back(track);
  return s;
}

// What the tile's hooks were asked.
struct HookLog {
  std::mutex m;
  std::vector<ThumbnailRequest> requests;
  std::vector<std::optional<EditorSource>> edits;  // none: a new scene
  std::vector<SceneLayout> plays;
};

std::shared_ptr<const SceneListHooks> logging_hooks(std::shared_ptr<HookLog> log) {
  SceneListHooks h;
  h.queue_thumbnail = [log](ThumbnailRequest r) {
    std::lock_guard lock(log->m);
    log->requests.push_back(std::move(r));
  };
  h.open_scene_editor = [log](std::optional<EditorSource> source, kgui::UiContext&) {
    log->edits.push_back(std::move(source));
  };
  h.show_play_view = [log](SceneLayout scene, kgui::UiContext&) { log->plays.push_back(std::move(scene)); };
  return std::make_shared<const SceneListHooks>(std::move(h));
}

ThumbnailRecord record(uint64_t version, std::vector<uint8_t> png) {
  return ThumbnailRecord{
      .created_at = 1, .src_modified_at = version, .width = 440, .height = 440, .data = std::move(png)};
}

class SceneTileTest : public testing::SceneStoreTest {
 protected:
  static void SetUpTestSuite() { kgui::set_font_registry_config(kgui::testing::pinned_font_config()); }
  void SetUp() override {
    SceneStoreTest::SetUp();
    state = SceneListState::create(no_grid, nullptr, SceneStore{[db = db] { return AppData::open_in(db); }, &cell});
  }
  // Unanswered requests hold the hooks that hold the log that holds them.
  void TearDown() override { log->requests.clear(); }

  std::shared_ptr<ThumbnailCache> cache() {
    auto c = run(cell.open());
    EXPECT_TRUE(c);
    return c ? *c : nullptr;
  }
  // Builds the tile of `scene` (stored in `row`) and puts it in the tree.
  kgui::UiWidget& tile(const SceneLayout& scene, uint64_t row, ViewCtx ctx, std::shared_ptr<ThumbnailCache> c) {
    UiWidgetBox t = run(build_scene_tile(SceneHit{std::make_shared<const SceneLayout>(scene), row, 1.0f, {}}, state,
                                         std::move(ctx), std::move(c), hooks));
    tree.root().kids.items.push_back(std::move(t));
    tree.status_pass();
    return tree.root().kids.items.back().held();
  }
  // The tile's thumbnail: the image widget, or null for the placeholder.
  static kgui::ImageWidget* image_in(kgui::UiWidget& tile) {
    auto overs = kgui::testing::widgets_of_type<kgui::LayOver>(tile);
    EXPECT_EQ(overs.size(), 1u);
    return overs.empty() ? nullptr : overs[0]->props.base.as_any().downcast<kgui::ImageWidget>();
  }
  // The bytes the tile's image widget shows; none for the placeholder.
  static std::optional<std::vector<uint8_t>> shown(kgui::UiWidget& tile) {
    kgui::ImageWidget* image = image_in(tile);
    if (!image || !image->props.src) return std::nullopt;
    const auto* bytes = std::get_if<klib::ImageSource::Bytes>(&image->props.src->variant());
    return bytes ? std::optional(*bytes->data) : std::nullopt;
  }
  std::optional<uint64_t> memo_version(const SceneLayout& scene) {
    auto f = state->fields.lock();
    auto it = f->thumbs.find(scene.id);
    return it == f->thumbs.end() ? std::nullopt : std::optional(it->second.src_modified_at);
  }
  std::vector<kgui::ButtonRaw<Click>*> buttons(kgui::UiWidget& tile) {
    return kgui::testing::widgets_of_type<kgui::ButtonRaw<Click>>(tile);  // play, edit, duplicate, delete
  }
  void press(kgui::ButtonRaw<Click>& b) {
    Path path;
    Ancestors ancestors(path, 0);
    b.invoke_on_click_full(ancestors, tree.ctx());
  }
  std::optional<SceneLayout> stored(uint64_t row) {
    auto rows = run(data->all_scenes());
    EXPECT_TRUE(rows);
    for (const SceneListEntry& e : rows->scenes)
      if (e.row_id == row) return e.scene;
    return std::nullopt;
  }

  ThumbnailCacheCell cell{[this]() -> GameResult<std::filesystem::path> { return dir.file("cache.db"); },
                          kdb::posix_file_system()};
  std::shared_ptr<SceneListState> state;
  std::shared_ptr<HookLog> log = std::make_shared<HookLog>();
  std::shared_ptr<const SceneListHooks> hooks = logging_hooks(log);
  kgui::testing::TestTree tree;
  const ViewCtx window = make_view_ctx(ViewGpuContext{});
};

// Where a tile's thumbnail comes from: the memo, then the cache, both only for the scene's current version;
// otherwise a placeholder and, once the list has a window, one request.
TEST_F(SceneTileTest, TheThumbnailIsTheCurrentOneOrAPlaceholderAndARequest) {
  const std::vector<uint8_t> memo_png{1}, cached_png{2};
  struct Case {
    const char* name;
    std::optional<uint64_t> memo;    // the version in the memo
    std::optional<uint64_t> cached;  // the version in the cache
    bool cache_open;
    bool in_window;
    std::optional<std::vector<uint8_t>> shown;  // none: the placeholder
    size_t requests;
    std::optional<uint64_t> memo_after;
  };
  const Case cases[] = {
      {"memo of this version", 50, 50, true, true, memo_png, 0, 50},
      {"memo without a cache", 50, std::nullopt, false, true, memo_png, 0, 50},
      {"stale memo, current cache", 40, 50, true, true, cached_png, 0, 50},
      {"stale cache", std::nullopt, 40, true, true, std::nullopt, 1, std::nullopt},
      {"stale cache, not mounted yet", std::nullopt, 40, true, false, std::nullopt, 0, std::nullopt},
      {"nothing, cache not open", std::nullopt, std::nullopt, false, true, std::nullopt, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SceneLayout scene = scene_with_track(c.name, 50);
    if (c.memo) state->remember_thumb(scene.id, *c.memo, std::make_shared<const std::vector<uint8_t>>(memo_png));
    if (c.cached) {
      ASSERT_TRUE(run(cache()->put({scene.id, 0}, record(*c.cached, cached_png))));
    }
    log->requests.clear();

    kgui::UiWidget& t = tile(scene, 1, c.in_window ? window : nullptr, c.cache_open ? cache() : nullptr);
    EXPECT_EQ(shown(t), c.shown) << c.name;
    ASSERT_EQ(log->requests.size(), c.requests) << c.name;
    if (c.requests) {
      EXPECT_EQ(log->requests[0].scene, scene) << c.name;
      EXPECT_EQ(log->requests[0].size, (std::pair<float, float>{220, 220})) << c.name;
    }
    EXPECT_EQ(memo_version(scene), c.memo_after) << c.name;
  }
}

// The rendered image replaces the placeholder in place and is remembered for the version asked for; an error
// leaves the placeholder; an image arriving after its tile was dropped is still remembered.
TEST_F(SceneTileTest, ARenderedImageReplacesThePlaceholder) {
  const SceneLayout a = scene_with_track("a", 60), b = scene_with_track("b", 61), c = scene_with_track("c", 62);
  kgui::UiWidget& ta = tile(a, 1, window, nullptr);
  kgui::UiWidget& tb = tile(b, 2, window, nullptr);
  ASSERT_EQ(log->requests.size(), 2u);
  EXPECT_EQ(image_in(ta), nullptr);

  std::exchange(log->requests[0].on_done, nullptr)(record(60, {7, 7}));
  std::exchange(log->requests[1].on_done, nullptr)(std::unexpected(GameError("render failed")));
  tree.status_pass();
  EXPECT_EQ(shown(ta), (std::vector<uint8_t>{7, 7}));
  EXPECT_EQ(memo_version(a), 60u);
  EXPECT_EQ(image_in(tb), nullptr);
  EXPECT_EQ(memo_version(b), std::nullopt);

  tile(c, 3, window, nullptr);
  tree.root().kids.items.pop_back();
  std::exchange(log->requests[2].on_done, nullptr)(record(62, {8}));
  tree.status_pass();
  EXPECT_EQ(memo_version(c), 62u);
}

TEST_F(SceneTileTest, EditOpensTheRowAndDuplicateACopyThatSavesAsANewRow) {
  const SceneLayout source = scene_with_track("source", 70);
  const uint64_t row = testing::push_scenes(*data, {source})[0];
  auto bs = buttons(tile(source, row, nullptr, nullptr));
  ASSERT_EQ(bs.size(), 4u);

  press(*bs[1]);
  ASSERT_EQ(log->edits.size(), 1u);
  EXPECT_EQ(log->edits[0].value().row, row);
  EXPECT_EQ(log->edits[0].value().scene, source);

  const uint64_t before = unix_millis_now();
  press(*bs[2]);
  ASSERT_EQ(log->edits.size(), 2u);
  EXPECT_EQ(log->edits[1].value().row, std::nullopt);
  SceneLayout copy = log->edits[1].value().scene;
  EXPECT_NE(copy.id, source.id);  // its own thumbnail key
  EXPECT_GE(copy.created_at, before);
  SceneLayout same = copy;
  same.id = source.id;
  same.created_at = source.created_at;
  EXPECT_EQ(same, source);

  auto saved = run(data->store_scene(std::nullopt, copy));
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_NE(*saved, row);
  EXPECT_EQ(stored(row), source);
  EXPECT_EQ(stored(*saved), copy);
}

TEST_F(SceneTileTest, PlayShowsTheLaidOutSceneOrTheErrorAndStaysHome) {
  SceneLayout s = scene_with_track("played", 80);
  s.accessed_at = 1;
  SceneLayout broken = scene_with_track("broken", 81);
  broken.curve_tracks[0].path[1].x = std::numeric_limits<float>::infinity();
  // Stored before anything runs: the touch is a transaction of its own.
  const auto rows = testing::push_scenes(*data, {s, broken});
  const uint64_t row = rows[0], broken_row = rows[1];
  // The touch runs where the list's store runs its jobs.
  std::vector<klib::Future<void>> jobs;
  state = SceneListState::create(no_grid, nullptr,
                                 SceneStore{[db = db] { return AppData::open_in(db); }, &cell,
                                            [&jobs](klib::Future<void> job) { jobs.push_back(std::move(job)); }});
  press(*buttons(tile(s, row, nullptr, nullptr))[0]);
  ASSERT_EQ(log->plays.size(), 1u);
  const SceneLayout& played = log->plays[0];
  ASSERT_EQ(played.curve_tracks.size(), 1u);
  EXPECT_EQ(played.curve_tracks[0].id, 1u);
  EXPECT_GE(played.next_id, 1u);
  EXPECT_GT(played.tiles.size(), s.tiles.size());  // the track's tiles follow the explicit one
  EXPECT_EQ(played.tiles[0], s.tiles[0]);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(stored(row)->accessed_at, 1u);
  klib::AppRuntime::block_on(std::move(jobs[0]));
  EXPECT_GT(stored(row)->accessed_at, 1u) << "the row is touched";

  tree.sink.take();
  press(*buttons(tile(broken, broken_row, nullptr, nullptr))[0]);
  EXPECT_EQ(log->plays.size(), 1u);
  // The error goes to the window: its text is resolved there first (AppEvent 2).
  EXPECT_TRUE(eventually([&] { return tree.sink.count(kgui::app_event_tag<kgui::ev::RunOnContext>) > 0; }));
}

TEST_F(SceneTileTest, DeleteAsksFirstAndCancelKeepsTheScene) {
  const SceneLayout kept = scene_with_track("", 90), gone = scene_with_track("gone", 91);
  const auto rows = testing::push_scenes(*data, {kept, gone});
  state->fields.lock()->scenes = {{rows[0], kept}, {rows[1], gone}};
  kgui::UiWidget& tk = tile(kept, rows[0], nullptr, nullptr);
  kgui::UiWidget& tg = tile(gone, rows[1], nullptr, nullptr);
  auto confirms = kgui::testing::widgets_of_type<kgui::PopConfirm>(tk);
  ASSERT_EQ(confirms.size(), 1u);
  kgui::PopConfirm& ask = *confirms[0];

  // The question names the scene ("Untitled" when it has none).
  std::vector<std::string> lines;
  UiWidgetBox content = ask.props.content();
  for (kgui::TextRaw* t : kgui::testing::widgets_of_type<kgui::TextRaw>(content.held())) {
    const auto& text = std::get<kgui::UiStr>(t->props.text);
    if (const auto* lc = std::get_if<kgui::LcText>(&text.v)) lines.push_back(fmt::format("text {}", lc->key));
    if (const auto* plain = std::get_if<std::string>(&text.v)) lines.push_back(*plain);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"text 297", "Untitled"}));

  // Tapping the bin only asks.
  Path path;
  Ancestors ancestors(path, 0);
  EXPECT_EQ(ask.on_event(kgui::testing::tap_event(1, 1), ancestors, tree.ctx()).code, kgui::WidgetEventCode::Stop);
  EXPECT_TRUE(ask.st.shown);
  ask.cancel(ancestors, tree.ctx());
  EXPECT_FALSE(ask.st.shown);

  auto other = kgui::testing::widgets_of_type<kgui::PopConfirm>(tg);
  ASSERT_EQ(other.size(), 1u);
  other[0]->confirm(ancestors, tree.ctx());
  // The confirmed deletion ends by dropping its scene from the list.
  EXPECT_TRUE(eventually([&] { return state->fields.lock()->scenes.size() == 1; }));
  EXPECT_EQ(state->fields.lock()->scenes[0].row_id, rows[0]);
  EXPECT_EQ(stored(rows[1]), std::nullopt);
  EXPECT_EQ(stored(rows[0]), kept);
}

// A row that does not decode gets a tile with its complaint and a delete button; a deletion that fails keeps
// it and tells the window why.
TEST_F(SceneTileTest, ABrokenRowsTileDeletesTheRowOrShowsWhyNot) {
  const uint64_t row = testing::push_scene_rows(*data, {{1, 2, 3}})[0];
  const BrokenSceneRow broken{row, "unexpected end of input"};
  state->fields.lock()->broken = {broken};

  auto failing = SceneListState::create(
      no_grid, nullptr,
      SceneStore{[]() -> klib::Future<GameResult<AppData>> { co_return std::unexpected(GameError("disk gone")); },
                 &cell});
  tree.root().kids.items.push_back(broken_row_tile(broken, failing));
  tree.root().kids.items.push_back(broken_row_tile(broken, state));
  tree.status_pass();
  kgui::UiWidget& cannot = tree.root().kids.items[0].held();
  kgui::UiWidget& can = tree.root().kids.items[1].held();
  std::vector<std::string> texts;
  for (kgui::TextRaw* t : kgui::testing::widgets_of_type<kgui::TextRaw>(can)) {
    if (const auto* s = std::get_if<kgui::UiStr>(&t->props.text)) {
      if (const auto* plain = std::get_if<std::string>(&s->v)) texts.push_back(*plain);
    }
  }
  EXPECT_EQ(texts, std::vector<std::string>{fmt::format("#{}: unexpected end of input", row)});

  tree.sink.take();
  ASSERT_EQ(buttons(cannot).size(), 1u);
  press(*buttons(cannot)[0]);
  EXPECT_TRUE(eventually([&] { return tree.sink.count(kgui::app_event_tag<kgui::ev::RunOnContext>) > 0; }))
      << "the failure is reported";
  EXPECT_EQ(failing->fields.lock()->broken.size(), 0u);  // it never had the row

  ASSERT_EQ(buttons(can).size(), 1u);
  press(*buttons(can)[0]);
  EXPECT_TRUE(eventually([&] { return state->fields.lock()->broken.empty(); }));
  auto rows = run(data->all_scenes());
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->broken.empty());
}

// A name far too long for its tile keeps to the tile: its lines end in an ellipsis above the buttons, which stay
// whole inside the tile. (It used to run over the tile's edges, over the row below and over its own buttons.)
TEST_F(SceneTileTest, ALongNameKeepsToItsTileAndEndsInAnEllipsis) {
  const SceneLayout scene = scene_with_track(std::string(30, 'x') + " " + std::string(269, 'y'), 100);
  UiWidgetBox built = run(build_scene_tile(SceneHit{std::make_shared<const SceneLayout>(scene), 1, 1.0f, {}}, state,
                                           nullptr, nullptr, hooks));
  kgui::UiWidget& tile = built.held();
  tree.root().kids.items.push_back(UiWidgetBox::make<kgui::testing::FixedPlace>(
      kgui::testing::FixedPlaceProps{kgui::Rect{0, 0, 220, 220}, std::move(built)}));
  tree.root().node.mark_dirty(true);
  tree.status_pass();
  tree.frame();
  auto placed = [&](const kgui::UiNode& n) { return kgui::node_placement(n, tree.ctx()).rect.reactive; };
  auto labels = kgui::testing::widgets_of_type<kgui::TextRaw>(tile);
  ASSERT_EQ(labels.size(), 1u);
  const kgui::Rect name = placed(labels[0]->ui_node());
  EXPECT_GE(name.top, 0);
  EXPECT_GE(name.left, 0);
  EXPECT_LE(name.right, 220);
  EXPECT_GT(name.bottom - name.top, 30) << "several lines of it are shown";
  EXPECT_TRUE(labels[0]->st.text.info.ellipsis && labels[0]->st.text.trunc.truncated) << "the cut ends in an ellipsis";
  for (kgui::ButtonRaw<Click>* b : buttons(tile)) {
    const kgui::Rect r = placed(b->ui_node());
    EXPECT_GE(r.top, name.bottom) << "the buttons stay below the name";
    EXPECT_LE(r.bottom, 220) << "and inside the tile";
    EXPECT_GT(r.bottom - r.top, 20) << "whole";
  }
}

// A tile on the window's renderer (lavapipe, validation on) draws its remembered thumbnail through the image
// widget, covering its 220 x 220 box; the next rebuild's tile of the same memo entry finds the picture already
// decoded in the image registry, so a refresh neither reads nor decodes it again.
TEST_F(SceneTileTest, TheThumbnailIsDrawnThroughTheImageWidgetAndItsRegistry) {
  using kgpu::testing::Rgba;
  const SceneLayout scene = scene_with_track("drawn", 100);
  // The thumbnail a window of scale 1 asks for: 220 x 220, red on the left, blue on the right. (A picture at
  // least twice its box is decoded at the box's size for that widget alone, outside the registry.)
  std::vector<uint8_t> rgba(220 * 220 * 4);
  for (size_t i = 0; i < 220 * 220; ++i) {
    const bool left = i % 220 < 110;
    rgba[i * 4] = left ? 255 : 0;
    rgba[i * 4 + 2] = left ? 0 : 255;
    rgba[i * 4 + 3] = 255;
  }
  auto png = klib::encode_rgba_png(220, rgba);
  ASSERT_TRUE(png);
  state->remember_thumb(scene.id, 100, std::make_shared<const std::vector<uint8_t>>(std::move(*png)));

  kgui::testing::OffscreenWindow window(240, 240);
  UiWidgetBox built = run(build_scene_tile(SceneHit{std::make_shared<const SceneLayout>(scene), 1, 1.0f, {}}, state,
                                           nullptr, nullptr, hooks));
  kgui::ImageWidget* image = image_in(built.held());
  ASSERT_NE(image, nullptr);
  EXPECT_FALSE(image->st.img) << "nothing decoded before it is placed";
  window.tree.root().kids.items.push_back(UiWidgetBox::make<kgui::testing::FixedPlace>(
      kgui::testing::FixedPlaceProps{kgui::Rect{10, 10, 230, 230}, std::move(built)}));
  window.tree.root().node.mark_dirty(true);
  auto record = [&](kgui::UiContextData& ctx) { kgui::visit_child_render(window.tree.root().kids.get_mut(0), ctx); };
  const Rgba red{255, 0, 0, 255}, blue{0, 0, 255, 255};
  ASSERT_TRUE(eventually([&] {
    window.tree.status_pass();
    return window.render(record) && image->st.img && window.pixel(16, 16) == red;
  })) << window.save_test_frame();
  // The corners are clear of the name and the buttons; the picture's halves meet at the tile's middle.
  EXPECT_EQ(window.pixel(16, 224), red);
  EXPECT_EQ(window.pixel(114, 16), red);
  EXPECT_EQ(window.pixel(126, 16), blue);
  EXPECT_EQ(window.pixel(224, 224), blue);
  EXPECT_NE(window.pixel(5, 5), red) << "nothing outside the tile";

  UiWidgetBox rebuilt = run(build_scene_tile(SceneHit{std::make_shared<const SceneLayout>(scene), 1, 1.0f, {}}, state,
                                             nullptr, nullptr, hooks));
  kgui::ImageWidget* again = image_in(rebuilt.held());
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->st.img) << "decoded already, before any place";
}

}  // namespace
}  // namespace knockrow::gui
