/*
 * Shows a playable scene under a row of buttons and turns taps, holds and hovering into pushes,
 * aim lines and markers. The view's state is changed on the main thread; work that needs the world
 * runs in spawned tasks that wait for its lock and post their results back through the view's
 * node. As the view may have moved on by then, each result is checked against the present state on
 * arrival. The running game is built by the first layout that has a GPU, and dropping it and
 * asking for layout is how a scene starts over.
 */
#include "games/knockrow/gui/widgets/game_view/game_view.h"

#include <utility>

#include <fmt/format.h>

#include "games/knockrow/gui/view_ctx.h"
#include "games/knockrow/gui/widgets/app_settings_wg.h"
#include "games/knockrow/gui/widgets/camera_setting_wg.h"
#include "games/knockrow/gui/widgets/panel_layout.h"
#include "kgui/ui/keyboard_event.h"
#include "kgui/ui/ui_node/widget_call.h"
#include "kgui/ui/ui_widgets/layout_containers/flex_container.h"
#include "kgui/ui/ui_widgets/ui_boxs/lay_over.h"
#include "kgui/ui/ui_widgets/ui_boxs/safe_area.h"
#include "kgui/ui/ui_widgets/ui_boxs/styled_box.h"
#include "kgui/ui/ui_widgets/ui_buttons/styled_buttons.h"
#include "kgui/ui/ui_widgets/ui_dialogs/fn_dialogs.h"
#include "kgui/ui/ui_widgets/ui_texts/text.h"
#include "klib/task/task.h"

namespace knockrow::gui {
namespace {

constexpr const char* kGameViewLogTarget = "knockrow_lib::gui::widgets::game_view";
// Pointer, hover, gestures and raw touches, keys, and the key listener's search.
constexpr uint16_t kGameViewInterest = 0x417;
// The texts of the panel's buttons; Setting and Home are the toolkit's.
constexpr uint32_t kGameViewResetSceneText = 314;
constexpr uint32_t kGameViewResetViewText = 307;
constexpr uint32_t kGameViewFireText = 296;
constexpr uint32_t kGameViewSettingText = 14;
constexpr uint32_t kGameViewHomeText = 46;

glm::vec2 game_view_point(kgui::PointF p) { return {p.x, p.y}; }

// Runs `work` on the view behind `node` on the main thread; dropped when the view is gone.
void post_to_game_view(const kgui::UiNode& node, std::function<void(GameView&)> work) {
  kgui::post_widget_call<GameView>(
      node, [work = std::move(work)](GameView& view, const kgui::WidgetCallArgs&) { work(view); });
}

// Pushes the body under the ray and starts play only if one was hit, so a press on empty ground
// leaves a waiting scene waiting. `playing` is the state at the time of the press.
klib::Future<void> push_and_start(std::shared_ptr<SharedGameSystem> world, Ray ray, glm::vec2 forward, float strength,
                                  bool playing, kgui::UiNode node) {
  const bool hit = co_await push_body(std::move(world), ray, forward, strength);
  if (!hit || playing) co_return;
  post_to_game_view(node, [](GameView& view) { view.start_play(); });
}

// The button keeps the view's node instead of a pointer to the view, so a click cannot reach a
// destroyed view.
kgui::UiWidgetBox pannel_button(uint32_t text, kgui::ThemeColor bg, bool disabled, kgui::UiNode view,
                                std::function<void(GameView&)> action) {
  kgui::ThemedButtonProps<kgui::ButtonOnClick> p;
  p.child = kgui::TextRaw::from_tr_id_boxed(text);
  p.disabled = disabled;
  p.on_click = [view = std::move(view), action = std::move(action)] { post_to_game_view(view, action); };
  return kgui::themed_button<kgui::ButtonOnClick>(bg, std::nullopt, std::move(p));
}

}  // namespace

// `has_marks` is read once, when the view is made, and settles for good whether Fire can be
// clicked. Marks that name no body still enable it; `fire_triggers` then finds nothing to fire and
// returns.
kgui::UiWidgetBox build_game_view_pannel(const kgui::UiNode& view, bool has_marks) {
  const kgui::ThemeColor strong = kgui::ThemeColor::primary();
  const kgui::ThemeColor soft = kgui::ThemeColor::last_bg_lerp_fg(0.1f);
  std::vector<kgui::UiWidgetBox> buttons;
  buttons.push_back(pannel_button(kGameViewResetSceneText, strong, false, view, [](GameView& v) { v.reset_scene(); }));
  buttons.push_back(pannel_button(kGameViewResetViewText, soft, false, view, [](GameView& v) { v.reset_view(); }));
  buttons.push_back(pannel_button(kGameViewFireText, strong, !has_marks, view, [](GameView& v) { v.fire_triggers(); }));
  buttons.push_back(
      pannel_button(kGameViewSettingText, soft, false, view, [](GameView& v) { v.open_view_settings(); }));
  buttons.push_back(pannel_button(kGameViewHomeText, soft, false, view, [](GameView& v) { v.go_home(); }));
  kgui::UiWidgetBox row = kgui::UiWidgetBox::make<kgui::FlexRow>(kgui::FlexRow::Props{
      kgui::FlexSettings{
          .flex = {kgui::FlexMainSize::NoSpace, kgui::FlexMainAlign::Start, kgui::FlexCrossAlign::Center},
          .ch_margin = 3},
      children_list(std::move(buttons))});
  kgui::StyledBoxRawProps box;
  box.padding = kgui::BoxInsets{3, 3, 3, 3};
  box.child = std::move(row);
  return kgui::SafeAreaRaw::new_boxed(kgui::UiWidgetBox::make<kgui::StyledBoxRaw>(std::move(box)), false);
}

// Splits the scene's tiles into its own and those laid by tracks, then builds the panel. The
// camera and the presence of marks must be read before the scene is moved into its shared cell.
GameView::GameView(SceneLayout scene, GameViewOptions options)
    : ui_node_(kgui::UiNode::create()), pannel_(kgui::UiWidgetBox{}), options_(std::move(options)) {
  ui_node_.add_interest(kGameViewInterest);
  ui_node_.set_touch_flags(0x02);
  // The track tiles' world ids: the tracks laid out on their own give each tile's place after the scene's own.
  SceneLayout tracks_only = scene;
  tracks_only.tiles.clear();
  // The size check keeps the subtraction below from wrapping around. When the expansion fails or
  // gives more tiles than the scene holds, all tiles count as the scene's own and marks on track
  // tiles resolve to nothing.
  if (auto expanded = tracks_only.expanded_tiles(); expanded && expanded->tiles.size() <= scene.tiles.size()) {
    // Five tiles of which tracks lay two give a count of 3, and the track entries 0 and 1 become
    // world ids 3 and 4.
    st_.manual_tile_count = scene.tiles.size() - expanded->tiles.size();
    st_.track_tile_index = std::move(expanded->track_tiles);
    for (knockrow::TrackTileEntry& e : st_.track_tile_index) e.tile_index += st_.manual_tile_count;
  } else {
    st_.manual_tile_count = scene.tiles.size();
  }
  st_.camera = scene.camera;
  const bool has_marks = !scene.triggers.empty();
  st_.scene = std::make_shared<klib::TinyLock<SceneLayout>>(std::move(scene));
  st_.touch = ViewTouchInput::posting<GameView>(ui_node_);
  pannel_.child = build_game_view_pannel(ui_node_, has_marks);
}

GameView::~GameView() { drop_game(); }

std::string GameView::debug() const {
  return fmt::format("GameView {{ ui_node: {:#x}, st: {{ game: {}, fired: {}, hover_gen: {} }} }}", ui_node_.id(),
                     st_.game.has_value(), st_.fired, st_.hover_gen);
}

// The clock that charges are timed by; the options may put another in its place.
std::chrono::steady_clock::time_point GameView::now() const {
  return options_.now ? options_.now() : std::chrono::steady_clock::now();
}

void GameView::prepare(kgui::UiContextData& ctx) { kgui::visit_child_prepare(pannel_.child.held(), ctx); }

kgui::UiLayoutInfo GameView::measure(kgui::UiLayoutInfo limits, kgui::UiContextMeta&) { return fill_limits(limits); }

// The panel and the scene share the same rectangle. The game is built here because it needs both a
// size and a GPU; later layouts only resize it, until Reset Scene drops it and the next one builds
// anew.
void GameView::place(const kgui::UiWidgetRect& place, kgui::UiContextData& ctx) {
  place_self(place, ctx);
  kgui::lay_widget_into(pannel_.child.held(), place.visible, ctx);
  if (ctx.gpu == nullptr) return;  // a context that only records has no GPU to draw the scene with
  if (!st_.game) {
    build_game(place.visible, ctx);
  } else {
    st_.game->render().resize(view_rect_of(place.visible), view_gpu_context(ctx));
  }
}

void GameView::build_game(const kgui::Rect& rect, kgui::UiContextData& ctx) {
  // Copies the scene so that its lock is not held while the game starts. What the markers need is
  // taken out before the copy is moved away.
  SceneLayout scene = *st_.scene->lock();
  const std::size_t ball_count = scene.balls.size();
  std::vector<TriggerMark> marks = scene.triggers;
  const float tile_height = scene.tile_size.y;
  st_.game = start_game(std::move(scene), rect, ctx, ui_node_, options_.game, kGameViewLogTarget);
  // The game stays empty after a failed start, so the next layout tries again.
  if (!st_.game) return;
  // The view's own pose is applied, which may have moved on from the one stored in the scene.
  st_.game->game.set_camera(st_.camera);
  if (!st_.fired) {
    // The lambda captures nothing on purpose: its closure is gone once this statement ends, while
    // parameters are kept in the coroutine's frame across the waits.
    klib::AppRuntime::spawn([](std::vector<TriggerMark> marks, float tile_height,
                               std::shared_ptr<SharedGameSystem> world,
                               std::vector<knockrow::TrackTileEntry> track_tiles, std::size_t tile_count,
                               std::size_t ball_count, kgui::UiNode node) -> klib::Future<void> {
      std::vector<TriggerMarker> markers = co_await trigger_markers_task(
          std::move(marks), tile_height, world, std::move(track_tiles), tile_count, ball_count);
      // The weak pointer keeps a posted call from holding a dropped game's world alive. Once that
      // world is gone, `lock` gives null, which does not match the current game's world, and the
      // markers are refused.
      post_to_game_view(node, [world = std::weak_ptr(world), markers = std::move(markers)](GameView& view) {
        view.show_trigger_markers(world.lock(), markers);
      });
    }(std::move(marks), tile_height, st_.game->game.world(), st_.track_tile_index, st_.manual_tile_count, ball_count,
                                                                          ui_node_));
  }
}

void GameView::show_trigger_markers(const std::shared_ptr<SharedGameSystem>& world,
                                    const std::vector<TriggerMarker>& markers) {
  // Not after a Fire, nor for a game that Reset Scene dropped.
  if (st_.fired || !st_.game || st_.game->game.world() != world) return;
  st_.game->render().set_trigger_markers(markers);
  ui_node_.schedule_render();
}

// Frames are stopped before the game they draw is destroyed. Without a game this does nothing, so
// the destructor and a reset may both call it.
void GameView::drop_game() {
  if (st_.game) st_.game->stop_frames();
  st_.game.reset();
}

void GameView::render(kgui::UiContextData& ctx) {
  // The scene goes first so that the panel is painted over it.
  if (st_.game) push_game_paint(*st_.game, ctx);
  kgui::visit_child_render(pannel_.child.held(), ctx);
}

void GameView::clear_hover_line() {
  if (!st_.hover_line) return;
  st_.hover_line.reset();
  if (st_.game) st_.game->render().set_hover_line(std::nullopt);
  ui_node_.schedule_render();
}

// Pushes whatever lies under `p`, with a strength that grows from `charge`; a plain tap passes 0.
void GameView::press(glm::vec2 p, float charge) {
  // Aim lines still being computed carry the old number and are refused on arrival: one asked for
  // at 4 no longer matches 5. Without this a late line would reappear after the press.
  ++st_.hover_gen;
  // Forgetting the position lets a hover at the very same point ask for a new line, since the push
  // may have changed what lies there.
  st_.last_hover_pos.reset();
  clear_hover_line();
  if (!st_.game) return;
  const Game& game = st_.game->game;
  const Ray ray = st_.game->render().screen_ray(p);
  klib::AppRuntime::spawn(show_ground_marker_task(game.world(), game.on_frame(), game.render(), ray));
  klib::AppRuntime::spawn(push_and_start(game.world(), ray, camera_forward(st_.camera.yaw), push_strength(charge),
                                         game.is_playing(), ui_node_));
}

// Notes where and when the hold began, then looks up the ground point for the press marker. The
// charge is kept even without a game; only the marker needs one.
void GameView::begin_charge(glm::vec2 p) {
  st_.charge = Charge{p, now()};
  if (!st_.game) return;
  const Ray ray = st_.game->render().screen_ray(p);
  klib::AppRuntime::spawn(
      [](std::shared_ptr<SharedGameSystem> world, Ray ray, kgui::UiNode node) -> klib::Future<void> {
        const std::optional<glm::vec2> at = co_await press_marker_point(std::move(world), ray);
        if (!at) co_return;
        post_to_game_view(node, [at = *at](GameView& view) {
          // The hold may have ended while the task waited for the world. A marker set now would
          // have no release left to take it away.
          if (!view.state().charge || !view.state().game) return;
          const RunningGame& running = *view.state().game;
          // The callback keeps the game's frame hook, not the view, so it does not depend on the
          // view's life.
          running.render().set_press_marker(at, [frame = running.game.on_frame()] { frame->call(); });
          running.game.request_frame();
        });
      }(st_.game->game.world(), ray, ui_node_));
}

void GameView::release() {
  if (!st_.charge) return;
  // Emptied before the press, so a second end of the same hold finds no charge and pushes nothing.
  const Charge charge = *std::exchange(st_.charge, std::nullopt);
  const float c = charge_of(now() - charge.start);
  if (st_.game) {
    st_.game->render().reset_press_marker();
    st_.game->game.request_frame();
  }
  // The push goes where the hold began, even if the pointer has moved since.
  press(charge.position, c);
}

void GameView::hover(glm::vec2 p) {
  // Repeated events at one point would otherwise each start a task that waits for the world.
  if (st_.last_hover_pos == p) return;
  st_.last_hover_pos = p;
  if (!st_.game) return;
  const Ray ray = st_.game->render().screen_ray(p);
  // The generation travels with the request, so that `show_aim_line` can tell whether a press or a
  // reset came in between.
  klib::AppRuntime::spawn([](std::shared_ptr<SharedGameSystem> world, Ray ray, glm::vec2 forward, uint32_t gen,
                             kgui::UiNode node) -> klib::Future<void> {
    std::optional<AimLine> line = co_await aim_line(std::move(world), ray, forward);
    post_to_game_view(node, [gen, line](GameView& view) { view.show_aim_line(gen, line); });
  }(st_.game->game.world(), ray, camera_forward(st_.camera.yaw), st_.hover_gen, ui_node_));
}

void GameView::show_aim_line(uint32_t gen, std::optional<AimLine> line) {
  // An unchanged line needs no repaint. An empty `line` that differs from the shown one goes on
  // and clears it.
  if (gen != st_.hover_gen || line == st_.hover_line) return;
  st_.hover_line = line;
  if (!st_.game) return;
  std::optional<std::pair<glm::vec2, glm::vec2>> segment;
  if (line) segment = std::pair{line->from, line->to};
  st_.game->render().set_hover_line(segment);
  ui_node_.schedule_render();
}

// Launches the marks that name a body. The scene's lock covers only the reading of marks and
// interval and is released before the game is touched.
void GameView::fire_triggers() {
  std::vector<ResolvedMark> marks;
  uint32_t interval = 0;
  {
    const auto scene = st_.scene->lock();
    marks =
        fire_order(scene->triggers, PlayedTargets{st_.track_tile_index, st_.manual_tile_count, scene->balls.size()});
    interval = scene->trigger_interval_ms;
  }
  // Returning before anything is changed keeps the triangles on screen and the scene unfired.
  if (marks.empty() || !st_.game) return;
  st_.game->render().set_trigger_markers({});
  // Set on the main thread, so triangles still being computed are refused when they arrive. Reset
  // Scene clears it.
  st_.fired = true;
  // Play starts before the first launch so that the world is stepped and the toppled bodies
  // actually move on.
  st_.game->game.play();
  klib::AppRuntime::spawn(fire_sequence_task(std::move(marks), st_.game->game.world(), interval, options_.fire_sleep));
  ui_node_.schedule_render();
}

// Drops the game and clears what belonged to it; the layout asked for at the end builds a new one
// from the stored scene. With `fired` false again, that build also brings the triangles back.
void GameView::reset_scene() {
  drop_game();
  st_.fired = false;
  st_.hover_line.reset();
  st_.last_hover_pos.reset();
  ++st_.hover_gen;
  // The stored camera includes changes made in the settings dialog, since `set_settings_camera`
  // writes them there.
  st_.camera = st_.scene->lock()->camera;
  st_.camera_st = CameraControlState{};
  ui_node_.mark_dirty(false);
}

// Called through a posted task, so the game may have been dropped in the meantime.
void GameView::start_play() {
  if (st_.game) st_.game->game.play();
}

void GameView::reset_view() { camera_reset_view(*this); }  // stops a running glide first

void GameView::go_home() const {
  if (go_home_) go_home_();
}

// Keeps the pose even when no game runs; `build_game` applies it later. The second argument is
// ignored.
void GameView::set_camera_pose(const CameraSettings& pose, bool) {
  st_.camera = pose;
  if (st_.game) st_.game->game.set_camera(pose);
}

AppSettingsCell& GameView::settings() const {
  return options_.settings ? *options_.settings : AppSettingsCell::process();
}

void GameView::open_view_settings() {
  // The dialog shows the scene's starting pose, not where the player has since moved the camera.
  const CameraSettings pose = st_.scene->lock()->camera;
  // The panel's changes reach the view on the main thread, and nothing when the view is gone.
  CameraSettingWg camera =
      CameraSettingWg::create(pose, ui_node_, [](const kgui::UiNode& host, const CameraSettings& p) {
        post_to_game_view(host, [p](GameView& view) { view.set_settings_camera(p); });
      });
  std::vector<kgui::UiWidgetBox> sections = app_settings_widget(settings());
  sections.insert(sections.begin(), std::move(camera.wg));
  kgui::DialogOptions options;
  // The panel's controls hold its state weakly: the dialog's close handler keeps it for the dialog's life.
  options.on_close = [keep = std::move(camera.st)](const kgui::UiDialogRef& ref) { ref.close(); };
  // Dropping the dialog's task leaves it shown; it ends when the dialog closes.
  (void)kgui::show_close_dialog(ui_node_, kgui::TextRaw::from_ui_str_boxed(kgui::LcText{kGameViewSettingText, {}}),
                                settings_column(std::move(sections)), std::move(options));
}

// Writes the pose into the stored scene as well, so Reset Scene returns to it and the dialog shows
// it when opened again. The lock is released before the running game's camera moves.
void GameView::set_settings_camera(const CameraSettings& pose) {
  st_.scene->lock()->camera = pose;
  set_camera_pose(pose, true);
}

kgui::WidgetEventControl GameView::on_event(kgui::BoxedWidgetEvent event, kgui::UiWidgetAncestors&,
                                            kgui::UiContext& ctx) {
  return route_view_event(*this, st_.touch, std::move(event), ctx);
}

kgui::WidgetEventControl GameView::on_gesture(kgui::BoxedWidgetEvent event, const kgui::RecognizedGesture& g,
                                              kgui::UiContext& ctx) {
  namespace k = kgui::gesture;
  // A gesture aimed at another widget, such as a panel button, does not bring the focus to the
  // view. One without a target counts as the view's own.
  const bool aimed = !event.target || *event.target == ui_node_.id();
  if (aimed && gesture_focuses_view(g)) ui_node_.focus_plain();
  // Camera control comes first: a gesture it takes ends here and never becomes a push.
  if (camera_control_on_event(*this, event, ctx.meta.key_modifiers.state)) return kgui::WidgetEventControl::stop();
  if (const auto* tap = std::get_if<k::Tap>(&g.ty)) {
    press(game_view_point(tap->pos), 0.0f);
  } else if (const auto* hold = std::get_if<k::LongTap>(&g.ty)) {
    begin_charge(game_view_point(hold->pos));
  } else if (std::holds_alternative<k::LongTapEnd>(g.ty)) {
    release();
  }
  return kgui::WidgetEventControl::stop();
}

// Handles the queued raw touches in order. Unlike in `on_gesture`, the camera sees each event
// without being able to keep it from also pressing or charging.
void GameView::process_touches() {
  using Ty = kgui::MultiTouchEvent::Ty;
  for (const kgui::MultiTouchEvent& e : st_.touch.drain(ui_node_)) {
    camera_control_on_touch(*this, e);
    const glm::vec2 p{e.point.x, e.point.y};
    if (e.ty == Ty::Tap) press(p, 0.0f);
    if (e.ty == Ty::LongTap) begin_charge(p);
    if (e.ty == Ty::LongTapEnd) release();
  }
}

}  // namespace knockrow::gui
