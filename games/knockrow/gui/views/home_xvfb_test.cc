// The home view in a real window under Xvfb: two saved scenes get their thumbnails rendered on the window's
// device and drawn by their tiles; "first" typed by xdotool into the search field leaves the new-scene tile
// and that scene's tile, its thumbnail still drawn. What the X server shows is read back (home_window.png
// beside this file) and probed at the tile's corners against the stored thumbnail. The run happens in a child
// process (the event loop is made once per process), on a display of its own.

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "games/knockrow/gui/views/home.h"
#include "games/knockrow/localization/game_texts.h"
#include "games/knockrow/testing/joined_thumbnails.h"
#include "games/knockrow/testing/render_fixture.h"
#include "games/knockrow/testing/scene_rows.h"
#include "games/knockrow/testing/x_screen.h"
#include "kdb/testing/test_db.h"
#include "kgui/app/app_shared.h"
#include "kgui/app/create_window_gpu.h"
#include "kgui/app/event_loop.h"
#include "kgui/app/exit_callbacks.h"
#include "kgui/app_event/post_app_event.h"
#include "kgui/testing/widget_probes.h"
#include "kgui/testing/window_under_x.h"
#include "kgui/ui/ui_view/ui_view.h"
#include "kgui/ui/ui_widgets/image_widget/image_widget.h"
#include "kgui/ui/ui_widgets/ui_boxs/constrained_boxes.h"
#include "kgui/ui/ui_widgets/ui_texts/text_field.h"

namespace knockrow::gui::home_xvfb_test {
namespace {

using kgui::testing::widgets_of_type;

// What the main thread sees of the home view.
struct Seen {
  std::vector<kgui::Rect> tiles;  // the 220 x 220 boxes: the new-scene tile, then the scenes'
  size_t images = 0;              // image widgets with their picture decoded
  kgui::Rect field;
  std::string search_text;
};

class HomeWindowApp final : public kgui::App {
 public:
  HomeWindowApp(std::shared_ptr<kdb::DB> db, kdb::testing::TempDir& dir, SceneLayout first)
      : db_(std::move(db)), dir_(dir), first_(std::move(first)) {}

  void init(const std::shared_ptr<kgui::AppShared>& app, bool) override {
    kgui::register_translations(*app, kgui::toolkit_text_table());
    kgui::register_translations(*app, game_text_table());
    SceneListHooks hooks;
    hooks.queue_thumbnail = thumbnails_.hook();
    kgui::UiWidget* root = nullptr;
    std::shared_ptr<SceneListState> list;
    auto window = kgui::create_window_gpu(
        app, {.attributes = {.title = "home", .inner_size = {1000, 700}}, .root = [&] {
                HomeView view = Home::build(
                    std::move(hooks), SceneStore{[db = db_] { return AppData::open_in(db); }, &cell_, {}, &settings_});
                list = view.list._st;
                std::unique_ptr<kgui::UiWidget> w = view.root.take();
                root = w.get();
                return w;
              }});
    kgui::WindowState& state = kgui::testing::first_frame_or_exit(window);
    std::shared_ptr<kshell::Window> native = state.lock.lock()->native_window;
    std::shared_ptr<kgui::UiView> view = state.lock.lock()->view;
    auto seen = [&] {
      Seen s;
      (void)kgui::run_on_main_thread([&] {
        auto v = view->lock.lock();
        for (kgui::SizedBoxRaw* b : widgets_of_type<kgui::SizedBoxRaw>(*root)) {
          if (b->props.size.width != 220 || b->props.size.height != 220) continue;
          kgui::CellLock lock(b->ui_node().cell());
          s.tiles.push_back(b->ui_node().cell().rect.reactive);
        }
        for (kgui::ImageWidget* w : widgets_of_type<kgui::ImageWidget>(*root)) s.images += w->st.img ? 1 : 0;
        for (kgui::TextField* f : widgets_of_type<kgui::TextField>(*root)) {
          kgui::CellLock lock(f->ui_node().cell());
          s.field = f->ui_node().cell().rect.reactive;
        }
        s.search_text = list->fields.lock()->search_text;
      })->wait();
      return s;
    };
    // Waits until `done` holds for what the main thread sees (rendering a thumbnail on lavapipe takes seconds
    // on a busy machine).
    auto wait_for = [&](auto done) {
      Seen s = seen();
      for (int i = 0; i < 1200 && !done(s); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        s = seen();
      }
      return s;
    };

    const Seen loaded = wait_for([](const Seen& s) { return s.tiles.size() == 3 && s.images == 2; });
    std::fprintf(stderr, "tiles %zu, thumbnails %zu\n", loaded.tiles.size(), loaded.images);

    // The stored thumbnail of "first": rendered at the window's scale, so its width is the tile's in pixels.
    kgpu::testing::Image thumb;
    {
      auto cache = kdb::testing::run(cell_.open());
      auto stored = cache ? kdb::testing::run((*cache)->get(kdb::ThumbnailId{first_.id, 0})) : std::nullopt;
      if (stored && *stored) thumb = testing::decode_png((*stored)->data);
    }
    const float scale = float(thumb.width) / 220;  // window pixels per unit

    if (!kgui::testing::take_keyboard_focus(state)) std::fprintf(stderr, "no keyboard focus\n");
    int wx = 0, wy = 0, ww = 0, wh = 0;
    (void)kgui::run_on_main_thread([&] {
      SDL_GetWindowPosition(native->sdl_window(), &wx, &wy);
      SDL_GetWindowSize(native->sdl_window(), &ww, &wh);
    })->wait();
    const int fx = wx + int((loaded.field.left + loaded.field.right) / 2 * scale);
    const int fy = wy + int((loaded.field.top + loaded.field.bottom) / 2 * scale);
    if (std::system(fmt::format("xdotool mousemove {} {} click 1", fx, fy).c_str()) != 0) std::exit(4);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (std::system("xdotool type --delay 40 first") != 0) std::exit(4);
    const Seen typed =
        wait_for([](const Seen& s) { return s.search_text == "first" && s.tiles.size() == 2 && s.images == 1; });
    std::fprintf(stderr, "typed [%s], tiles %zu, thumbnails %zu\n", typed.search_text.c_str(), typed.tiles.size(),
                 typed.images);

    // The tile's corners on the screen against the stored thumbnail, once the frame with the filtered grid has
    // reached the server. The tile's place is read again at each try: the filtered grid may be laid out after
    // its tiles were counted.
    int matching = 0;
    kgpu::testing::Image shot;
    if (thumb.width > 20 && typed.tiles.size() == 2) {
      const uint32_t far = thumb.width - 7;
      const uint32_t corners[][2] = {{6, 6}, {far, 6}, {6, far}, {far, far}};
      for (int attempt = 0; attempt < 50 && matching < 4; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const Seen now = seen();
        if (now.tiles.size() != 2) continue;
        const uint32_t left = uint32_t(std::lround(now.tiles[1].left * scale));
        const uint32_t top = uint32_t(std::lround(now.tiles[1].top * scale));
        shot = testing::grab_screen("", {wx, wy, ww, wh});
        if (shot.bytes.empty() || left + thumb.width > shot.width || top + thumb.height > shot.height) continue;
        matching = 0;
        for (const auto& [dx, dy] : corners) {
          matching += kgui::testing::channel_diff(shot.at(left + dx, top + dy), thumb.at(dx, dy)) <= 3;
        }
      }
    }
    if (!shot.bytes.empty())
      testing::write_png(::testing::TempDir() + "home_window.png", shot);  // home_window.png beside this file
    std::fprintf(stderr, "thumbnail corners on the screen %d of 4\n", matching);

    // The thumbnail tasks end (their cache flushed) before the window, whose closing ends the process: this
    // thread lets the view go first, or it would destroy the widgets while the process's statics are torn down.
    thumbnails_.join();
    view.reset();
    native.reset();
    kgui::close_window_owned(app, state.window_id);
  }

 private:
  std::shared_ptr<kdb::DB> db_;
  kdb::testing::TempDir& dir_;
  SceneLayout first_;
  ThumbnailCacheCell cell_{[this]() -> GameResult<std::filesystem::path> { return dir_.file("cache.db"); },
                           kdb::posix_file_system()};
  AppSettingsCell settings_{dir_.file("settings.json")};
  testing::JoinedThumbnails thumbnails_{cell_};
};

class HomeXvfbTest : public testing::SceneStoreTest {};

TEST_F(HomeXvfbTest, ThumbnailsShowInARealWindowAndTypingFiltersTheGrid) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SceneLayout first = testing::small_scene(1), second = testing::small_scene(2);
  first.name = "first";
  first.accessed_at = 2;
  second.name = "second";
  second.accessed_at = 1;
  testing::push_scenes(*data, {first, second});
  EXPECT_EXIT(
      kgui::testing::run_app_on_own_display(std::make_shared<HomeWindowApp>(db, dir, first)),
      ::testing::ExitedWithCode(0),
      "tiles 3, thumbnails 2\ntyped \\[first\\], tiles 2, thumbnails 1\nthumbnail corners on the screen 4 of 4\n");
}

}  // namespace
}  // namespace knockrow::gui::home_xvfb_test
