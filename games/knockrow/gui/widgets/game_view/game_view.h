#pragma once

// GameView: the page on which one scene is played. The scene's running Game fills it; a row of five buttons
// lies over it (Reset Scene, Reset View, Fire, Setting, Home).
//
//   auto view = std::make_unique<GameView>(std::move(prepared));   // tracks already laid out into its tiles
//   view->set_go_home([] { ... });                                  // what Home does
//   // the window places it (building the Game on the view's GPU) and renders it every frame.
//
// The player moves the camera (wg_camera_control.h), taps a tile or ball to push it (a held press pushes
// harder: full charge after 0.7 s), sees a short aim line while hovering a ball, fires the scene's trigger marks
// (fire.h), resets the scene, and opens the settings popup: the camera panel over the app settings' sections. The Game
// exists from the first place pass on and does not play until the first push that hits something, or Fire; Reset Scene
// drops it, and the next place pass builds it afresh from the scene. The view never writes the scene back.
//
// Main-thread object. Its tasks touch only the world (under its lock) and post their answers to the view's
// node; an answer that arrives after the view is gone finds no view and is dropped, and an aim answer older
// than the last press (`hover_gen`) is not shown.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glm/vec2.hpp>

#include "games/knockrow/data/app_settings.h"
#include "games/knockrow/game_system/game.h"
#include "games/knockrow/gui/widgets/game_view/fire.h"
#include "games/knockrow/gui/widgets/game_view/push.h"
#include "games/knockrow/gui/widgets/utils/wg_camera_control.h"
#include "games/knockrow/gui/widgets/utils/wg_view_3d.h"
#include "kgui/app_event/recognized_gesture.h"
#include "kgui/ui/ui_widget/ui_widget.h"
#include "kgui/ui/ui_widget/ui_widget_list.h"
#include "klib/sync/locks/tiny_lock.h"

namespace knockrow::gui {

using SharedScene = std::shared_ptr<klib::TinyLock<SceneLayout>>;

struct GameViewOptions {
  // The clock of the charge; steady_clock when none.
  std::function<std::chrono::steady_clock::time_point()> now;
  // The games the view builds (their play clock, their audio output).
  GameOptions game;
  // How Fire waits between marks.
  FireSleep fire_sleep = runtime_fire_sleep();
  // What the camera control reads and the settings popup shows and writes; none: the process's. Must outlive
  // the view and its popup.
  AppSettingsCell* settings = nullptr;
};

class GameView final : public kgui::UiWidget, public View3dHost {
 public:
  struct Charge {
    glm::vec2 position{0.0f};
    std::chrono::steady_clock::time_point start;
  };
  struct State {
    SharedScene scene;
    std::optional<RunningGame> game;
    CameraSettings camera;
    CameraControlState camera_st;
    // Its wakes post process_touches to the view's node.
    ViewTouchInput touch;
    std::optional<Charge> charge;
    // The world tile id of every track tile; world tile ids below `manual_tile_count` are the scene's own tiles.
    std::vector<knockrow::TrackTileEntry> track_tile_index;
    uint64_t manual_tile_count = 0;
    bool fired = false;
    std::optional<AimLine> hover_line;
    uint32_t hover_gen = 0;
    std::optional<glm::vec2> last_hover_pos;
  };

  // `scene`: a copy whose tile list already holds every track's tiles after its own (the list's Play
  // prepares it so).
  explicit GameView(SceneLayout scene, GameViewOptions options = {});
  ~GameView() override;
  GameView(const GameView&) = delete;
  GameView& operator=(const GameView&) = delete;

  const State& state() const { return st_; }
  // What Home calls on the main thread; given by whoever showed the view.
  void set_go_home(std::function<void()> go_home) { go_home_ = std::move(go_home); }

  // A push at a view point with a charge in [0, 1]: hides the aim line, shows a click marker and pushes what
  // the ray hits; the first push that hits something starts play.
  void press(glm::vec2 p, float charge);
  void begin_charge(glm::vec2 p);
  // Ends a charge with a push at its point; nothing without one.
  void release();
  // The pointer hovers at p: asks for the aim line there (once per position).
  void hover(glm::vec2 p);
  // An aim answer: shown only when `gen` is still the current generation.
  void show_aim_line(uint32_t gen, std::optional<AimLine> line);
  // Fire: the marks in group order, one by one, the scene's interval apart; starts play. Nothing when no mark
  // names a body of the scene, or without a Game.
  void fire_triggers();
  // The trigger markers of `world`'s scene before its first Fire: shown only while the view plays that world
  // and has not fired.
  void show_trigger_markers(const std::shared_ptr<SharedGameSystem>& world, const std::vector<TriggerMarker>& markers);
  // Drops the Game and the view's changes to the camera; the next place pass builds the scene afresh.
  void reset_scene();
  void reset_view();
  // The settings popup over the view: the camera panel, starting from the scene copy's camera, and the app
  // settings' sections.
  void open_view_settings();
  // A pose set in the settings popup: the view's camera and the scene copy's, applied to the Game if any.
  void set_settings_camera(const CameraSettings& pose);
  AppSettingsCell& settings() const;
  // Starts play when the view has a Game (no effect when it is already playing).
  void start_play();
  void go_home() const;
  void process_touches();

  // kgui::UiWidget
  std::string debug() const override;
  const kgui::UiNode& ui_node() const override { return ui_node_; }
  kgui::AnyRef as_any() override { return kgui::AnyRef::of(*this); }
  kgui::UiWidgetList& children() override { return pannel_; }
  void prepare(kgui::UiContextData& ctx) override;
  kgui::UiLayoutInfo measure(kgui::UiLayoutInfo limits, kgui::UiContextMeta& meta) override;
  void place(const kgui::UiWidgetRect& place, kgui::UiContextData& ctx) override;
  void render(kgui::UiContextData& ctx) override;
  kgui::WidgetEventControl on_event(kgui::BoxedWidgetEvent event, kgui::UiWidgetAncestors& ancestors,
                                    kgui::UiContext& ctx) override;

  // View3dHost: a hover asks for the aim line.
  kgui::WidgetEventControl on_gesture(kgui::BoxedWidgetEvent event, const kgui::RecognizedGesture& g,
                                      kgui::UiContext& ctx) override;
  void on_hover(glm::vec2 at) override { hover(at); }
  CameraSettings camera_pose() const override { return st_.camera; }
  void set_camera_pose(const CameraSettings& pose, bool manual) override;
  const Game* camera_game() const override { return st_.game ? &st_.game->game : nullptr; }
  const RenderManager* camera_render() const override { return st_.game ? &st_.game->render() : nullptr; }
  CameraHostPost camera_post() const override { return camera_post_to<GameView>(ui_node_); }
  CameraControlState& camera_state() override { return st_.camera_st; }
  AppSettings camera_settings() const override { return settings().current(); }

 private:
  void build_game(const kgui::Rect& rect, kgui::UiContextData& ctx);
  void drop_game();
  void clear_hover_line();
  std::chrono::steady_clock::time_point now() const;

  kgui::UiNode ui_node_;
  kgui::BoxChild pannel_;
  State st_;
  GameViewOptions options_;
  std::function<void()> go_home_;
};

// The button row over the view; Fire is disabled when the scene has no trigger marks.
kgui::UiWidgetBox build_game_view_pannel(const kgui::UiNode& view, bool has_marks);

}  // namespace knockrow::gui
