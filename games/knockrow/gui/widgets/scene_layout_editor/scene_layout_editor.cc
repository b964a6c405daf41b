/*
 * Runs the widget that edits a scene in place, with the scene view filling its area and a settings
 * panel at the right edge. The edited scene, selection and history sit in a shared state behind a
 * lock, while the bodies live in the world of a running game that is started on placement with a
 * GPU and dropped when the tile thickness changes. Gestures, touches and keys become tool calls
 * that update the state under the lock and then tell the panel through events. Changes to the
 * world go as jobs into one queue, so a later job finds the result of an earlier one. Methods here
 * take the state lock themselves, so the lock has to be released before calling one of them.
 */
#include "games/knockrow/gui/widgets/scene_layout_editor/scene_layout_editor.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "games/knockrow/gui/view_ctx.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/edit_apply.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_delete.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_leave.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_overlays.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_pick.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_properties.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_triggers.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/place_item.h"
#include "games/play_base/render_utils/camera.h"
#include "kgui/app_event/recognized_gesture.h"
#include "kgui/app_event/run_on_main.h"
#include "kgui/text/text_edit_ev_manager/text_edit_ev_manager.h"
#include "kgui/ui/keyboard_event.h"
#include "kgui/ui/ui_context/gpu/ui_pipelines.h"
#include "kgui/ui/ui_node/widget_call.h"
#include "kgui/ui/ui_widgets/ui_boxs/lay_over.h"
#include "kgui/ui/ui_widgets/ui_texts/text.h"
#include "klib/macros/logger.h"
#include "klib/task/task.h"

namespace knockrow::gui {
namespace {

constexpr const char* kLogTarget = "knockrow_lib::gui::widgets::scene_layout_editor";
// Pointer, hover, gestures and raw touches, keys, and the key listener's search.
constexpr uint16_t kEditorInterest = 0x417;

// Moves every body of a dropped game's world into the new one under its own key, after every job queued
// before has changed the old world.
klib::Future<void> carry_bodies(std::shared_ptr<SharedGameSystem> from, GameHandles to) {
  // The items are gathered into a local list so that the old world's lock is released before the
  // new world's lock is awaited; the two are never held together here.
  std::vector<std::pair<BodyKey, ItemState>> items;
  {
    auto system = co_await from->lock();
    const GameWorld& world = system->world();
    world.for_each_body([&](const BodyView& body) {
      // A body that yields no item state is left behind.
      if (auto item = world.item_state(body.key())) items.emplace_back(body.key(), *item);
    });
  }
  {
    auto system = co_await to.world->lock();
    for (const auto& [key, item] : items) system->restore_item(key, item);
  }
  // Runs after the scope above has given up the new world's lock.
  co_await upload_world_changes(to);
}

// Tells whether undoing or redoing an entry needs a running game. Tile thickness and trigger marks
// live in the scene alone; other kinds end in the last branch of apply, which dereferences the
// game unchecked. A new kind that works without a world needs both an exception here and its own
// branch there.
bool changes_world(const EditEntry& entry) {
  return !std::holds_alternative<EditEntry::TileThickness>(entry.value) &&
         !std::holds_alternative<EditEntry::SetTrigger>(entry.value);
}

glm::vec2 point_of(kgui::PointF p) { return {p.x, p.y}; }

}  // namespace

// The least height of a panel that shares the editor's height: a header and a list of a few rows.
constexpr float kPannelLeastHeight = 160.0f;

// Docks the panel to the right edge, at most 300 wide. A view of 1000 by 800 gives it the full
// height of 800, since 300 is under half the width. At 500 by 800 it gets half the height, 400. At
// 350 by 300 the share is 0.35 of the height, 105, and the least height raises that to 160.
kgui::Rect pannel_rect_of(const kgui::Rect& rect) {
  const float width = rect.right - rect.left;
  const float height = rect.bottom - rect.top;
  const float pannel_width = std::min(width, 300.0f);
  float pannel_height = height;
  if (pannel_width >= 0.5f * width) {
    // A share of the height leaves the view free below the panel in a tall narrow window; in a small wide one
    // it would leave room for the header and a sliver of the list only, so the panel keeps a least height.
    const float share = pannel_width > 0.75f * width ? 0.35f * height : 0.5f * height;
    // The inner minimum keeps the panel inside a view lower than the least height: a narrow view
    // 120 high gives 120, not 160.
    pannel_height = std::max(share, std::min(height, kPannelLeastHeight));
  }
  return kgui::Rect{rect.right - pannel_width, rect.top, rect.right, rect.top + pannel_height};
}

// Opens the scene and builds the panel on the same shared state. No game starts here, because that
// takes a placed rectangle and a GPU context, which come with place.
SceneLayoutEditor::SceneLayoutEditor(std::optional<EditorSource> source) : ui_node_(kgui::UiNode::create()) {
  ui_node_.add_interest(kEditorInterest);
  ui_node_.set_touch_flags(0x02);
  st_.shared = std::make_shared<EditorShared>(open_editor_scene(std::move(source)), ui_node_);
  PannelHub hub = PannelHub::create(st_.shared);
  pannel_slot_ = std::move(hub.slot);
  pannel_.child = std::move(hub.wg);
  st_.touch = ViewTouchInput::posting<SceneLayoutEditor>(ui_node_);
}

SceneLayoutEditor::~SceneLayoutEditor() {
  // The destructor body runs before the members are destroyed, so the game is still whole when its
  // frames are stopped.
  if (st_.game) st_.game->stop_frames();
}

std::string SceneLayoutEditor::debug() const {
  // One guard covers the whole call, so the track count, history position and modified flag
  // printed belong to the same moment.
  const auto st = st_.shared->state.lock();
  return fmt::format(
      "SceneLayoutEditor {{ pannel: {{ {}, {}, {}, {} }}, ui_node: {:#x}, st: {{ game: {}, tracks: {}, "
      "history: {}/{}, modified: {} }} }}",
      pannel_rect_.left, pannel_rect_.top, pannel_rect_.right, pannel_rect_.bottom, ui_node_.id(), st_.game.has_value(),
      st->tracks.size(), st->history.cursor(), st->history.size(), st->modified);
}

kgui::UiLayoutInfo SceneLayoutEditor::measure(kgui::UiLayoutInfo limits, kgui::UiContextMeta&) {
  return fill_limits(limits);
}

void SceneLayoutEditor::prepare(kgui::UiContextData& ctx) { kgui::visit_child_prepare(pannel_.child.held(), ctx); }

// Lays out the panel first, which works without a GPU, and then brings the game in line with the
// new rectangle. A missing game is built here, be it the first placement, the one after drop_game,
// or another try after a failed start.
void SceneLayoutEditor::place(const kgui::UiWidgetRect& place, kgui::UiContextData& ctx) {
  place_self(place, ctx);
  const kgui::Rect& rect = place.visible;
  pannel_rect_ = pannel_rect_of(rect);
  kgui::lay_widget_into(pannel_.child.held(), pannel_rect_, ctx);
  if (ctx.gpu == nullptr) return;  // a context that only records has no GPU to draw the scene with
  if (!st_.game) {
    build_game(place, ctx);
  } else {
    st_.game->render().resize(view_rect_of(rect), view_gpu_context(ctx));
  }
  // A game that was just built has not been told about the grid yet, so the setting is applied
  // again after either branch.
  update_grid();
}

// Starts a game from the edited scene, taking over the bodies of a dropped game if one is waiting.
// The scene is copied under the lock and the start itself runs without it.
void SceneLayoutEditor::build_game(const kgui::UiWidgetRect& place, kgui::UiContextData& ctx) {
  SceneLayout scene;
  float time_speed = 1;
  {
    const auto st = st_.shared->state.lock();
    // A copy, so clearing its tiles and balls below leaves the edited scene as it is.
    scene = st->scene;
    time_speed = st->time_speed;
  }
  // Takes the waiting world out of the member, so a successful start uses it up once.
  std::shared_ptr<SharedGameSystem> carried = std::move(st_.carried_world);
  if (carried) {
    // The bodies come from the dropped world, under their own keys.
    scene.tiles.clear();
    scene.balls.clear();
  }
  st_.game = start_game(std::move(scene), place.visible, ctx, ui_node_, {}, kLogTarget);
  if (!st_.game) {
    // The start failed: the old world goes back, so the next placement can still carry its bodies
    // over.
    st_.carried_world = std::move(carried);
    return;
  }
  Game& game = st_.game->game;
  game.set_time_speed(time_speed);
  game.play();
  if (carried) st_.shared->jobs.enqueue(carry_bodies(std::move(carried), game.shared_handles()));
  // After the carried bodies are in: the marks' triangles read their items' poses.
  st_.shared->jobs.enqueue(
      refresh_overlays_task(st_.game->renderer->render_manager(), st_.game->game.world(), st_.shared));
}

// Ends the running game but holds on to its world, from which the next build_game takes the
// bodies. Without a game it does nothing, so callers need not check.
void SceneLayoutEditor::drop_game() {
  if (!st_.game) return;
  // The shared pointer keeps the old world alive after the game is reset below, which carry_bodies
  // relies on when it reads the bodies later.
  if (!st_.carried_world) st_.carried_world = st_.game->game.world();
  st_.game->stop_frames();
  st_.game.reset();
  ui_node_.mark_dirty(false);
}

void SceneLayoutEditor::render(kgui::UiContextData& ctx) {
  // The scene is pushed before the panel, so the panel lies over it.
  if (st_.game) push_game_paint(*st_.game, ctx);
  kgui::visit_child_render(pannel_.child.held(), ctx);
}

// Keeps the clamped speed in the state as well as in the game, since build_game reads it from
// there for the next game. A speed change does not mark the scene as modified.
void SceneLayoutEditor::set_time_speed(float value) {
  value = kTimeSpeedRange.clamp(value);
  st_.shared->state.lock()->time_speed = value;
  if (st_.game) st_.game->game.set_time_speed(value);
}

// Changes the thickness in the scene and drops the game, so that the next placement builds one
// with the new tiles. It writes no history entry; that is the part of set_tile_thickness.
void SceneLayoutEditor::apply_tile_thickness(float value) {
  value = kTileThicknessRange.clamp(value);
  {
    auto st = st_.shared->state.lock();
    // Differences up to 1e-4 count as no change and spare the game a rebuild. The negated form
    // also returns when the difference is not a number.
    if (!(std::fabs(value - st->scene.tile_size.z) > 1e-4f)) return;
    st->scene.tile_size.z = value;
    st->modified = true;
  }
  drop_game();
}

// Unlike the tile thickness, a new density needs no new game: the scene is updated here and the
// running world by a queued job. Without a game the scene's value is enough, as the next game
// starts from it.
void SceneLayoutEditor::set_ball_density(float value) {
  value = kBallDensityRange.clamp(value);
  {
    auto st = st_.shared->state.lock();
    if (!(std::fabs(value - st->scene.ball_density) > 1e-6f)) return;
    st->scene.ball_density = value;
    st->modified = true;
  }
  if (st_.game) {
    // The lambda captures nothing and takes the world and density as parameters, because a
    // coroutine copies its parameters into its own frame while captures would stay in the
    // temporary lambda object, which is gone before the job resumes.
    st_.shared->jobs.enqueue([](std::shared_ptr<SharedGameSystem> world, float density) -> klib::Future<void> {
      auto system = co_await world->lock();
      system->world().set_ball_density(density);
    }(st_.game->game.world(), value));
  }
}

// The interval lives in the scene alone, so neither a world job nor a panel event follows. Values
// above the limit are lowered to it.
void SceneLayoutEditor::set_trigger_interval(uint32_t value) {
  value = std::min(value, kMaxTriggerIntervalMs);
  auto st = st_.shared->state.lock();
  if (value == st->scene.trigger_interval_ms) return;
  st->scene.trigger_interval_ms = value;
  st->modified = true;
}

void SceneLayoutEditor::set_edit_mode(EditMode mode) {
  {
    auto st = st_.shared->state.lock();
    // Setting the current mode again returns before the event, so the panel hears of real changes.
    if (st->edit_mode == mode) return;
    st->edit_mode = mode;
  }
  // Sent after the guard's scope has closed, so a listener can take the state lock itself.
  st_.shared->pannel_events.emit(PannelEvent{PannelEvent::EditMode{mode}});
}

// Handles a move while the direction is still being changed. The selected items follow at once in
// Live mode, and the same value is passed as new and old because the start value matters first at
// commit_direction.
void SceneLayoutEditor::set_direction(float value) {
  // The temporary guard is released at the end of this statement, before the event goes out.
  st_.shared->state.lock()->direction = value;
  st_.shared->pannel_events.emit(PannelEvent{PannelEvent::Direction{value}});
  spawn_apply_to_selection(ApplyMode::Live, value, value);
}

void SceneLayoutEditor::commit_direction(float new_value, float old_value) {
  // The release may come at another position than the last live move: the editor's direction follows it.
  st_.shared->state.lock()->direction = new_value;
  st_.shared->pannel_events.emit(PannelEvent{PannelEvent::Direction{new_value}});
  // A release within 1e-4 of the start value queues no commit, although the state and the panel
  // have already taken the new value.
  if (!(std::fabs(old_value - new_value) > 1e-4f)) return;
  spawn_apply_to_selection(ApplyMode::Commit, new_value, old_value);
}

// Queues the change for the items that are targets right now. Their keys are copied here, so a
// selection made before the job runs does not alter what it acts on.
void SceneLayoutEditor::spawn_apply_to_selection(ApplyMode mode, float value, float old_value) {
  if (!st_.game) return;
  std::vector<BodyKey> items = direction_targets(*st_.shared->state.lock());
  if (items.empty()) return;
  mark_modified();
  st_.shared->jobs.enqueue(
      apply_to_selection_task(st_.game->game.shared_handles(), st_.shared, std::move(items), mode, value, old_value));
}

// The value is a radius, and what it changes depends on the selection. With a ball selected, that
// ball is resized and the scene's own radius stays; otherwise the scene's radius takes the value.
// The editor's ball size follows in both cases.
void SceneLayoutEditor::set_ball_size(float value) {
  const float radius = kBallSizeRange.clamp(value);
  std::optional<BodyKey> ball;
  {
    auto st = st_.shared->state.lock();
    st->ball_size = radius;
    if (st->selected && st->selected->key.kind == BodyKind::Ball) {
      ball = st->selected->key;
      st->modified = true;
    } else if (std::fabs(st->scene.ball_radius - radius) > 1e-6f) {
      st->scene.ball_radius = radius;
      st->modified = true;
    }
  }
  st_.shared->pannel_events.emit(PannelEvent{PannelEvent::BallSize{radius}});
  // The key was copied out under the lock, so the resize can be queued without holding it.
  if (ball && st_.game) st_.shared->jobs.enqueue(resize_ball_task(st_.game->game.shared_handles(), *ball, radius));
}

// Records a finished thickness change as one history entry and leaves the scene's tile size alone;
// apply_tile_thickness sets that. The caller passes the value from before the change, since the
// scene may already hold the new one.
void SceneLayoutEditor::set_tile_thickness(float new_value, float old_value) {
  if (!(std::fabs(old_value - new_value) > 1e-4f)) return;
  auto st = st_.shared->state.lock();
  st->history.push(EditEntry{EditEntry::TileThickness{old_value, kTileThicknessRange.clamp(new_value)}});
  st->modified = true;
}

// The value is the spacing between tiles, not a count per length. It becomes the scene's default
// when no track is selected; with one selected, its tiles keep their places until
// relay_selected_track lays them again.
void SceneLayoutEditor::set_track_density(float value) {
  float spacing = value;
  {
    auto st = st_.shared->state.lock();
    // Spacing below the minimum for the tile size is raised to it, and the event below carries the
    // raised value, so the panel shows what is in force.
    spacing = std::max(value, min_track_spacing(st->scene.tile_size));
    st->track_spacing = spacing;
    if (!st->selected_track) st->scene.curve_spacing = spacing;
  }
  st_.shared->pannel_events.emit(PannelEvent{PannelEvent::TrackSpacing{spacing}});
}

void SceneLayoutEditor::set_track_angle(float value) {
  {
    auto st = st_.shared->state.lock();
    st->track_angle = value;
    // With a track selected the scene's default is left alone, as the angle is then meant for that
    // track and reaches it with the next relay.
    if (!st->selected_track) st->scene.curve_angle_offset = value;
  }
  st_.shared->pannel_events.emit(PannelEvent{PannelEvent::TrackAngle{value}});
}

void SceneLayoutEditor::publish_track_params() { gui::publish_track_params(*st_.shared); }

void SceneLayoutEditor::set_show_grid(bool on) {
  st_.shared->state.lock()->show_grid = on;
  update_grid();
}

void SceneLayoutEditor::set_height_layer(uint32_t layer) {
  st_.shared->state.lock()->height_layer = layer;
  st_.shared->pannel_events.emit(PannelEvent{PannelEvent::HeightLayer{layer}});
  update_grid();
}

// Brings the drawn grid in line with the state. A missing height means no grid, and the 0 passed
// along with it is a mere filler.
void SceneLayoutEditor::update_grid() {
  if (!st_.game) return;
  const std::optional<float> height = grid_height(*st_.shared->state.lock());
  st_.game->renderer->render_manager().set_grid(height.has_value(), height.value_or(0.0f));
  // Changing the grid touches no body, so a frame is requested to make it show.
  st_.game->game.request_frame();
}

void SceneLayoutEditor::show_trigger_change() {
  refresh_trigger_panel(*st_.shared);
  refresh_overlays();
}

// Gives the selected target a default mark or takes its mark away. Both the old and the new mark
// go to commit_trigger, where an empty one stands for no trigger.
void SceneLayoutEditor::set_as_trigger(bool on) {
  {
    auto st = st_.shared->state.lock();
    const std::optional<TriggerTarget> target = selection_target(*st);
    if (!target) return;
    std::optional<TriggerMark> old = mark_of(st->scene, *target);
    // The target is already in the wanted state; going on would commit a change that changes
    // nothing.
    if (on == old.has_value()) return;
    std::optional<TriggerMark> mark;
    if (on) mark = default_mark(*target, st->scene.camera.yaw);
    commit_trigger(*st, *target, std::move(old), std::move(mark));
  }
  // Called outside the block above, because the refreshes must not run under this method's lock.
  show_trigger_change();
}

// Flips the direction of a mark on a target other than a ball; a ball's mark has an angle and
// speed instead, set through edit_ball_mark.
void SceneLayoutEditor::set_trigger_reverse(bool reverse) {
  {
    auto st = st_.shared->state.lock();
    const std::optional<TriggerTarget> target = selection_target(*st);
    if (!target || std::holds_alternative<TriggerTarget::Ball>(target->value)) return;
    const std::optional<TriggerMark> old = mark_of(st->scene, *target);
    // The mark stores forward while the caller speaks of reverse, so the two agree when they
    // differ in value: reverse true with forward false returns here.
    if (!old || old->forward == !reverse) return;
    TriggerMark mark = *old;
    mark.forward = !reverse;
    commit_trigger(*st, *target, old, mark);
  }
  show_trigger_change();
}

void SceneLayoutEditor::set_trigger_ball_angle(float angle, bool commit) {
  edit_ball_mark(commit, [angle](TriggerMark& m) { m.ball_angle = angle; });
}

void SceneLayoutEditor::set_trigger_ball_speed(float speed, bool commit) {
  edit_ball_mark(commit, [speed](TriggerMark& m) { m.ball_speed = speed; });
}

// Applies one change to the selected ball's mark, either as a live move or as the release that
// ends a drag. Live moves bypass commit_trigger, and the release hands it the start and final
// marks. A speed dragged from 1 over 2 to 3 thus gives one commit from 1 to 3, not two small ones.
void SceneLayoutEditor::edit_ball_mark(bool commit, const std::function<void(TriggerMark&)>& change) {
  {
    auto st = st_.shared->state.lock();
    const std::optional<TriggerTarget> target = selection_target(*st);
    if (!target || !std::holds_alternative<TriggerTarget::Ball>(target->value)) return;
    const std::optional<TriggerMark> now = mark_of(st->scene, *target);
    if (!now) return;
    // A drag's first move (or a release without moves) remembers the mark the drag starts from.
    if (!st_.trigger_drag_start || st_.trigger_drag_start->target != *target) st_.trigger_drag_start = now;
    TriggerMark mark = *now;
    change(mark);
    if (!commit) {
      if (mark == *now) return;
      st->scene.remove_trigger(*target, mark);
      st->modified = true;
    } else {
      // The start mark was filled in above if it was missing, so the dereference holds. Emptying
      // the member ends the drag, and the next edit remembers its own start.
      const TriggerMark start = *std::exchange(st_.trigger_drag_start, std::nullopt);
      if (mark == start) {
        st->scene.remove_trigger(*target, mark);  // a drag that came back: nothing to record
      } else {
        commit_trigger(*st, *target, start, mark);
      }
    }
  }
  show_trigger_change();
}

// Takes the entry before the cursor: with the cursor at 3 the entry at index 2 is undone. The
// entry is copied out under the lock and applied after it is released, as apply locks the state
// again.
void SceneLayoutEditor::undo() {
  std::optional<EditEntry> entry;
  {
    auto st = st_.shared->state.lock();
    const std::size_t cursor = st->history.cursor();
    if (cursor == 0) return;
    // Without a world the entry cannot be applied: the cursor stays, so history and world never part.
    if (!st_.game && changes_world(st->history.at(cursor - 1))) return;
    entry = st->history.step_back();
  }
  apply(*entry, true);
}

// Mirrors undo with the entry at the cursor itself: with the cursor at 2 of 5 the entry at index 2
// is applied again, and at 5 of 5 nothing is left to redo.
void SceneLayoutEditor::redo() {
  std::optional<EditEntry> entry;
  {
    auto st = st_.shared->state.lock();
    const std::size_t cursor = st->history.cursor();
    if (cursor >= st->history.size()) return;
    if (!st_.game && changes_world(st->history.at(cursor))) return;
    entry = st->history.step_forward();
  }
  apply(*entry, false);
}

// Plays one entry backwards or forwards along one of three routes: a new thickness rebuilds the
// game, a trigger mark changes the scene, and other entries go to the world as a job. The last
// route needs a game, which undo and redo have made sure of through changes_world.
void SceneLayoutEditor::apply(const EditEntry& entry, bool undo) {
  if (const auto* e = std::get_if<EditEntry::TileThickness>(&entry.value)) {
    {
      auto st = st_.shared->state.lock();
      st->scene.tile_size.z = undo ? e->old_value : e->new_value;
      st->modified = true;
    }
    // Without a game this returns at once, which is why a thickness entry can be undone before any
    // game runs.
    drop_game();
  } else if (const auto* e = std::get_if<EditEntry::SetTrigger>(&entry.value)) {
    {
      auto st = st_.shared->state.lock();
      st->scene.remove_trigger(e->target, undo ? e->old_mark : e->new_mark);
      st->modified = true;
    }
    refresh_overlays();
    refresh_trigger_panel(*st_.shared);
  } else {
    st_.shared->jobs.enqueue(
        apply_edit_task(st_.game->game.shared_handles(), st_.shared, entry, undo ? EditStep::Undo : EditStep::Redo));
    // Queued behind the change, so the lines and triangles show the world after it.
    st_.shared->jobs.enqueue(
        refresh_overlays_task(st_.game->renderer->render_manager(), st_.game->game.world(), st_.shared));
  }
}

// Bundles what the selection jobs need. It dereferences the game unchecked, so callers have to
// test st_.game first.
SelectionContext SceneLayoutEditor::selection_context() const {
  return SelectionContext{st_.game->game.world(), st_.game->renderer->render_manager(), st_.shared,
                          st_.game->game.shared_handles()};
}

void SceneLayoutEditor::refresh_overlays() const {
  if (st_.game) spawn_refresh_overlays(st_.game->renderer->render_manager(), st_.game->game.world(), st_.shared);
}

// Makes one item the selection, or clears it when the key is empty. The group and the track leave
// the state at once, while the single item is handed to a queued select_task together with the old
// group.
void SceneLayoutEditor::select(std::optional<BodyKey> key) {
  std::vector<BodyKey> old_multi;
  bool had_track = false;
  {
    auto st = st_.shared->state.lock();
    // Selecting the item that is already selected is left without effect, so its highlight is not
    // queued again.
    if (key && st->selected && st->selected->key == *key) return;
    old_multi = std::exchange(st->selection, {});
    had_track = st->selected_track.has_value();
    st->selected_track.reset();
  }
  if (had_track) {
    st_.shared->pannel_events.emit(PannelEvent{PannelEvent::TrackSelected{false}});
    gui::publish_track_params(*st_.shared);
  }
  if (!st_.game) return;
  st_.shared->jobs.enqueue(select_task(selection_context(), std::move(old_multi), key));
}

// Makes a track the selection in place of items and switches to Track mode. The state changes at
// once; restoring the items' colors follows as a job.
void SceneLayoutEditor::select_track(std::size_t index) {
  std::optional<SelectedItem> old_single;
  std::vector<BodyKey> old_multi;
  bool changed = false;
  EditMode old_mode = EditMode::Track;
  {
    auto st = st_.shared->state.lock();
    // The index may come from a pick that was answered later, when the list has become shorter.
    if (index >= st->tracks.size()) return;
    old_single = std::exchange(st->selected, std::nullopt);
    old_multi = std::exchange(st->selection, {});
    // An empty optional differs from any index, so the first track selected counts as a change
    // too.
    changed = st->selected_track != index;
    st->selected_track = index;
    old_mode = std::exchange(st->edit_mode, EditMode::Track);
  }
  if ((old_single || !old_multi.empty()) && st_.game) {
    std::vector<ItemColor> colors;
    // The single item gets back the color it had before; the group's items below are passed
    // without one.
    if (old_single) colors.push_back(ItemColor{instance_key(old_single->key), old_single->prior_color});
    for (const BodyKey k : old_multi) colors.push_back(ItemColor{instance_key(k), std::nullopt});
    st_.shared->jobs.enqueue(recolor_items_task(selection_context(), std::move(colors)));
  }
  if (changed) {
    st_.shared->pannel_events.emit(PannelEvent{PannelEvent::HasSelection{true}});
    st_.shared->pannel_events.emit(PannelEvent{PannelEvent::TrackSelected{true}});
    gui::publish_track_params(*st_.shared);
    if (st_.game) {
      refresh_overlays();
      ui_node_.schedule_render();
    }
  }
  if (old_mode != EditMode::Track) st_.shared->pannel_events.emit(PannelEvent{PannelEvent::EditMode{EditMode::Track}});
}

// Deletes one kind of selection per call: a group comes first, then a track, then a single item.
// The keys are copied up front because select empties the selection before the deletion is queued.
void SceneLayoutEditor::delete_selected() {
  std::vector<BodyKey> multi;
  std::optional<std::size_t> track;
  std::optional<BodyKey> single;
  {
    const auto st = st_.shared->state.lock();
    multi = st->selection;
    track = st->selected_track;
    if (st->selected) single = st->selected->key;
  }
  if (multi.empty() && track) {
    delete_selected_track(*track);
    return;
  }
  if (multi.empty() && !single) return;
  mark_modified();
  if (!st_.game) return;
  select(std::nullopt);  // queued before the deletion: the highlight goes first
  if (!multi.empty()) {
    st_.shared->jobs.enqueue(delete_items_task(selection_context(), std::move(multi)));
  } else {
    st_.shared->jobs.enqueue(delete_item_task(selection_context(), *single));
  }
}

// Turns the index into the track's id before queueing, since an index could point at another track
// by the time the job runs.
void SceneLayoutEditor::delete_selected_track(std::size_t index) {
  std::optional<uint32_t> id;
  {
    auto st = st_.shared->state.lock();
    if (index < st->tracks.size()) id = st->tracks[index].id;
    st->modified = true;
  }
  if (!st_.game || !id) return;
  // Comes after the id has been read, and its job runs before the deletion.
  select(std::nullopt);
  st_.shared->jobs.enqueue(delete_track_task(selection_context(), *id));
}

// Returns a notifier that receives the outcome of the save. Without a game it is already set to
// false, so a caller waiting on it gets an answer instead of waiting for good.
klib::DataNotifier<bool> SceneLayoutEditor::save() {
  if (st_.game) return queue_save(selection_context(), store_);
  klib::DataNotifier<bool> stored;
  stored.set(false);
  return stored;
}

// Packs asking, saving and going home into callbacks for a spawned task. They hold copies of the
// node, the store and the home callback rather than a pointer to the editor, so the task does not
// depend on the editor staying alive.
void SceneLayoutEditor::leave() {
  LeaveActions actions;
  actions.ask = [node = ui_node_] {
    return kgui::ask_save_changes(node, kgui::TextRaw::from_ui_str_boxed(kgui::LcText{kChangesNotSavedText, {}}),
                                  kgui::TextRaw::from_ui_str_boxed(kgui::LcText{kSaveBeforeLeavingText, {}}));
  };
  std::optional<SelectionContext> ctx;
  if (st_.game) ctx = selection_context();
  // The prompt is modal: the game it saves from is the one running now.
  actions.save = [ctx, store = store_]() -> klib::Future<bool> {
    // Leaving without a game counts as a failed save.
    if (!ctx) co_return false;
    klib::DataNotifier<bool> stored = queue_save(*ctx, store);
    co_return (co_await stored.wait()).get();
  };
  actions.go_home = [go_home = go_home_] {
    // The callback may be unset, and the task may run off the main thread, so it is checked and
    // then run or posted there.
    if (go_home) kgui::run_or_post_on_main(go_home);
  };
  klib::AppRuntime::spawn(leave_editor_task(st_.shared, std::move(actions)));
}

void SceneLayoutEditor::box_select_start(glm::vec2 at) {
  select(std::nullopt);
  // Start and last point are equal at first, so the first outline is an empty box that grows with
  // the moves.
  st_.box = BoxSelectState{at, at, true};
  box_select_update();
}

// Redraws the box on the ground. The track lines are passed along with the outline, as the list
// given to the renderer holds all the lines to show.
void SceneLayoutEditor::box_select_update() {
  if (!st_.game || !st_.box.dragging) return;
  const RenderManager& render = st_.game->renderer->render_manager();
  const std::optional<GroundRect> rect = ground_rect(render, st_.box.start, st_.box.last);
  // Corners that give no rectangle on the ground leave the last outline standing.
  if (!rect) return;
  std::vector<CurveLine> lines;
  {
    const auto st = st_.shared->state.lock();
    lines = curve_track_lines(st->tracks, st->selected_track);
  }
  lines.push_back(CurveLine{rect_outline(*rect), kTrackLineColor, 1.0f});
  render.set_curve_lines(lines);
  ui_node_.schedule_render();
}

void SceneLayoutEditor::box_select_finish(glm::vec2 at) {
  if (!st_.box.dragging) return;
  // Cleared before the game is checked, so a drag ends even if the game went away during it.
  st_.box.dragging = false;
  st_.box.last = at;
  if (!st_.game) return;
  // The outline goes in any case, also when the box gives no rectangle.
  refresh_overlays();
  const std::optional<GroundRect> rect = ground_rect(st_.game->renderer->render_manager(), st_.box.start, at);
  if (!rect) return;
  // The mode is read at the release and travels with the job, so switching it afterwards does not
  // change what the box picks.
  const EditMode mode = st_.shared->state.lock()->edit_mode;
  st_.shared->jobs.enqueue(box_select_task(selection_context(), *rect, mode));
}

void SceneLayoutEditor::set_box_select_mode(bool on) {
  st_.shared->state.lock()->box_select = on;
  // Turning the tool off during a drag drops the box: its outline goes and nothing is selected.
  if (!on && st_.box.dragging) {
    st_.box.dragging = false;
    refresh_overlays();
  }
}

// Starts a curve at once and asks a queued pick whether the press hit something to move. Until the
// answer comes the drag draws a curve; a hit then turns it into a group move through
// begin_group_drag.
void SceneLayoutEditor::drag_start(glm::vec2 at) {
  if (!st_.game) return;
  const std::optional<glm::vec2> p = ground_point(st_.game->renderer->render_manager(), at);
  if (!p) return;
  st_.draw = CurveDrawState{{*p}, true};
  const Ray ray = st_.game->renderer->render_manager().screen_ray(at);
  st_.shared->jobs.enqueue(drag_start_pick_task(selection_context(), ray, *p, [node = ui_node_](GroupDragStart start) {
    // The shared pointer lets the posted callback be copied without copying the lists of items,
    // which are moved out when it runs.
    auto shared_start = std::make_shared<GroupDragStart>(std::move(start));
    kgui::post_widget_call<SceneLayoutEditor>(node,
                                              [shared_start](SceneLayoutEditor& editor, const kgui::WidgetCallArgs&) {
                                                editor.begin_group_drag(std::move(*shared_start));
                                              });
  }));
}

// Switches the running drag from drawing to moving. The first ground point serves as the drag's
// identity and is compared exactly, since a later drag has stored its own first point by then.
void SceneLayoutEditor::begin_group_drag(GroupDragStart start) {
  // A drag that ended (or another that began) before the pick answered stays what it is.
  if (!st_.draw.dragging || st_.draw.points.empty() || st_.draw.points.front() != start.ground) return;
  // Throws away the curve points collected while the pick was under way.
  st_.draw = CurveDrawState{};
  // Both ground points begin at the press, not at the pointer's present place. If the press was at
  // x 0 and the pointer has since reached 0.3, a next move to 0.4 sends a shift of 0.4, so the
  // items catch up with the pointer.
  st_.group =
      GroupDragState{true, start.ground, start.ground, std::move(start.ids), std::move(start.origins), start.track_id};
  st_.shared->state.lock()->selected_track = start.track_index;
  gui::publish_track_params(*st_.shared);
  st_.shared->pannel_events.emit(PannelEvent{PannelEvent::HasSelection{true}});
}

// Sends a moving group the step since the last move, or adds a point to the curve being drawn. A
// pointer that meets no ground is skipped in both cases.
void SceneLayoutEditor::drag_move(glm::vec2 at) {
  if (!st_.game) return;
  const RenderManager& render = st_.game->renderer->render_manager();
  if (st_.group.dragging) {
    const std::optional<glm::vec2> g = ground_point(render, at);
    if (!g) return;
    const glm::vec2 delta = *g - st_.group.last_ground;
    // The last ground point is not advanced here, so slow moves add up: after two steps of 0.00006
    // the shift is 0.00012 and is sent.
    if (std::fabs(delta.x) < 1e-4f && std::fabs(delta.y) < 1e-4f) return;  // a still pointer spawns nothing
    st_.group.last_ground = *g;
    st_.shared->jobs.enqueue(group_drag_move_task(st_.game->game.shared_handles(), st_.group.ids, delta));
    return;
  }
  if (!st_.draw.dragging) return;
  const std::optional<glm::vec2> p = ground_point(render, at);
  if (!p) return;
  st_.draw.points.push_back(*p);
  std::vector<CurveLine> lines;
  {
    const auto st = st_.shared->state.lock();
    lines = curve_track_lines(st->tracks, st->selected_track);
  }
  lines.push_back(CurveLine{preview_line(st_.draw.points), kTrackLineColor, 1.0f});
  render.set_curve_lines(lines);
  ui_node_.schedule_render();
}

// Ends a group move or a curve. The group's items were already shifted by the queued moves, so
// what remains is to shift the track's record and push one history entry with the total offset.
void SceneLayoutEditor::drag_end() {
  if (st_.group.dragging) {
    GroupDragState group = std::exchange(st_.group, GroupDragState{});
    // Equals the sum of the steps sent by drag_move, as the last point advances exactly when a
    // step is queued.
    const glm::vec2 offset = group.last_ground - group.start_ground;
    if (glm::length(offset) <= 0.001f || group.ids.empty()) return;
    {
      auto st = st_.shared->state.lock();
      // Found by id, because positions in the list may have changed during the drag; a track that
      // is gone is skipped while the entry is still pushed.
      const auto track = std::ranges::find(st->tracks, group.track_id, &TrackEdit::id);
      if (track != st->tracks.end()) shift_track(*track, offset);
      st->history.push(
          EditEntry{EditEntry::MoveGroup{std::move(group.ids), std::move(group.origins), offset, group.track_id}});
      st->modified = true;
    }
    refresh_overlays();
    return;
  }
  if (!st_.draw.dragging) return;
  // The points stay in place for finish_curve, which takes them out.
  st_.draw.dragging = false;
  finish_curve();
}

// Lays a new track along the drawn points. The request names no tiles to remove and no track to
// replace, which sets it apart from relay_selected_track.
void SceneLayoutEditor::finish_curve() {
  select(std::nullopt);
  // Taken out before the game is checked, so the next curve starts empty even when nothing is
  // laid.
  const std::vector<glm::vec2> points = std::exchange(st_.draw.points, {});
  if (!st_.game) return;
  LayRequest request;
  {
    const auto st = st_.shared->state.lock();
    request.spacing = st->track_spacing;
    request.angle_offset = st->track_angle;
  }
  lay_track_tiles(points, std::move(request));
}

// Lays the selected track again along its stored path with the panel's present spacing and angle.
// The old tiles' keys and the track's id go with the request, so the job can swap the old track
// for the new one.
void SceneLayoutEditor::relay_selected_track() {
  std::vector<glm::vec2> path;
  LayRequest request;
  {
    const auto st = st_.shared->state.lock();
    if (st->selected_track && *st->selected_track < st->tracks.size()) {
      const TrackEdit& track = st->tracks[*st->selected_track];
      path = track.path;
      for (const TrackTileEntry& t : track.tiles) request.remove.push_back(t.key);
      if (!track.legacy) {  // a stored-form track's numbers are tile-list places, not samples
        request.manual = track.manual;
        request.removed = track.removed;
      }
      // The panel's values: the track's own record keeps those its tiles were laid with until the relay
      // replaces it, so the history entry's old track (and an undo to it) has them.
      request.spacing = st->track_spacing;
      request.angle_offset = st->track_angle;
      request.replace_id = track.id;
    }
  }
  // The path stays empty when no track is selected or its index is out of range, and then nothing
  // is laid.
  if (!path.empty() && st_.game) lay_track_tiles(path, std::move(request));
  mark_modified();
}

// Planning has three outcomes: an error goes to refuse_track, a result without a plan ends
// quietly, and a plan is queued for laying.
void SceneLayoutEditor::lay_track_tiles(std::span<const glm::vec2> points, LayRequest request) {
  auto plan = plan_track(points, request.spacing, request.angle_offset);
  if (!plan) refuse_track(*st_.shared, request, plan.error());
  if (!plan || !*plan) {
    // With no track laid, nothing else would remove the preview line left by drag_move.
    refresh_overlays();
    return;
  }
  request.plan = std::move(**plan);
  st_.shared->jobs.enqueue(lay_track_tiles_task(selection_context(), std::move(request)));
}

// Shared by mouse gestures and raw touches, so both drive the track tool in the same way.
void SceneLayoutEditor::route_track_drag(DragPhase phase, glm::vec2 at) {
  switch (phase) {
    case DragPhase::Start: drag_start(at); break;
    case DragPhase::Move: drag_move(at); break;
    case DragPhase::End: drag_end(); break;
  }
}

void SceneLayoutEditor::route_box_drag(DragPhase phase, glm::vec2 at) {
  switch (phase) {
    case DragPhase::Start: box_select_start(at); break;
    case DragPhase::Move:
      if (!st_.box.dragging) return;
      // Stored before the update, which reads the box's corners from the state.
      st_.box.last = at;
      box_select_update();
      break;
    case DragPhase::End: box_select_finish(at); break;
  }
}

void SceneLayoutEditor::on_tap(glm::vec2 at) {
  if (!st_.game) return;
  const Game& game = st_.game->game;
  // Spawned outside the job queue, so the marker does not wait behind pending edits.
  klib::AppRuntime::spawn(show_click_marker_task(game.world(), game.on_frame(), game.render(),
                                                 st_.game->renderer->render_manager().screen_ray(at)));
}

void SceneLayoutEditor::place_at(glm::vec2 at) {
  // A placement moves the player on from what was selected: left selected, it would still be what Delete and
  // the panel's values act on.
  select(std::nullopt);
  if (!st_.game) return;
  const Ray ray = st_.game->renderer->render_manager().screen_ray(at);
  PlacementRequest request;
  {
    const auto st = st_.shared->state.lock();
    // The request is filled at the tap, so later changes of mode or size do not affect an item
    // still waiting in the queue.
    request = placement_request(*st, st_.game->game.shared_handles(), ray);
  }
  st_.shared->jobs.enqueue(place_item_task(st_.shared, std::move(request)));
}

kgui::WidgetEventControl SceneLayoutEditor::on_event(kgui::BoxedWidgetEvent event, kgui::UiWidgetAncestors&,
                                                     kgui::UiContext& ctx) {
  return route_view_event(*this, st_.touch, std::move(event), ctx);
}

// Offers a gesture to the drag tools, then to the camera, then to taps and long presses. Each way
// out stops the event, so it goes no further than this view.
kgui::WidgetEventControl SceneLayoutEditor::on_gesture(kgui::BoxedWidgetEvent event, const kgui::RecognizedGesture& g,
                                                       kgui::UiContext& ctx) {
  namespace k = kgui::gesture;
  // True for a gesture without a target or with this node as its target; one aimed at a child
  // neither takes the focus nor picks.
  const bool aimed = !event.target || *event.target == ui_node_.id();
  if (aimed && gesture_focuses_view(g)) ui_node_.focus_plain();
  EditMode mode = EditMode::Domino;
  bool box_select = false;
  {
    const auto st = st_.shared->state.lock();
    mode = st->edit_mode;
    box_select = st->box_select;
  }
  const bool is_drag = std::holds_alternative<k::RawDragStart>(g.ty) || std::holds_alternative<k::RawDrag>(g.ty) ||
                       std::holds_alternative<k::RawDragEnd>(g.ty);
  // Drags belong to the curve-track tool in Track mode and to the box selection when it is on; never to the
  // camera.
  if (is_drag && (mode == EditMode::Track || box_select)) {
    const auto route = [&](DragPhase phase, glm::vec2 at) {
      // Track mode wins when the box selection is on as well; process_touches keeps the same
      // order.
      if (mode == EditMode::Track) {
        route_track_drag(phase, at);
      } else {
        route_box_drag(phase, at);
      }
    };
    if (const auto* d = std::get_if<k::RawDragStart>(&g.ty); d != nullptr && !d->samples.empty()) {
      // The start uses the oldest sample, where the press began, and a move uses the newest, where
      // the pointer is now.
      route(DragPhase::Start, point_of(d->samples.front().position));
    } else if (const auto* m = std::get_if<k::RawDrag>(&g.ty); m != nullptr && !m->samples.empty()) {
      route(DragPhase::Move, point_of(m->samples.back().position));
    } else if (const auto* end = std::get_if<k::RawDragEnd>(&g.ty)) {
      route(DragPhase::End, point_of(end->pos));
    }
    // Also reached by a drag without samples, which keeps it from turning the camera.
    return kgui::WidgetEventControl::stop();
  }
  if (camera_control_on_event(*this, event, ctx.meta.key_modifiers.state)) return kgui::WidgetEventControl::stop();
  if (aimed && mode != EditMode::Track) {
    if (const auto* tap = std::get_if<k::Tap>(&g.ty)) on_tap(point_of(tap->pos));
    if (const auto* tap = std::get_if<k::SingleTap>(&g.ty)) place_at(point_of(tap->pos));
  }
  // A long press picks in every mode, with the mouse as with a finger; one that a child let pass (a slider's
  // thumb held before its drag) is no pick in the view below the panel.
  if (const auto* press = std::get_if<k::LongTap>(&g.ty); press != nullptr && aimed) on_long_tap(point_of(press->pos));
  return kgui::WidgetEventControl::stop();
}

// Finds the nearby track at once from the ground point, then asks for the item under the ray in a
// spawned task. The task posts the answer back to the widget, where on_tap_picked decides between
// the two.
void SceneLayoutEditor::on_long_tap(glm::vec2 at) {
  if (!st_.game) return;
  const RenderManager& render = st_.game->renderer->render_manager();
  const Ray ray = render.screen_ray(at);
  std::optional<std::size_t> track;
  // The ground is the plane at height 0; a ray that misses it leaves no track, and the item pick
  // still runs.
  if (const auto ground = play_base::ray_hit_y_plane(ray.origin, ray.direction, 0.0f)) {
    track = nearby_track(st_.shared->state.lock()->tracks, *ground);
  }
  const Game& game = st_.game->game;
  klib::AppRuntime::spawn(show_click_marker_task(game.world(), game.on_frame(), game.render(), ray));
  klib::AppRuntime::spawn([](std::shared_ptr<SharedGameSystem> world, Ray ray, std::optional<std::size_t> track,
                             kgui::UiNode node) -> klib::Future<void> {
    const std::optional<BodyKey> hit = co_await pick_item(std::move(world), ray);
    kgui::post_widget_call<SceneLayoutEditor>(
        node,
        [track, hit](SceneLayoutEditor& editor, const kgui::WidgetCallArgs&) { editor.on_tap_picked(track, hit); });
  }(game.world(), ray, track, ui_node_));
}

// Weighs the track against the item using the tracks as they are when the pick answers. The lock
// ends before the selection is made, since select and select_track take it themselves.
void SceneLayoutEditor::on_tap_picked(std::optional<std::size_t> track, std::optional<BodyKey> hit) {
  TapSelection choice;
  {
    const auto st = st_.shared->state.lock();
    choice = tap_selection(st->tracks, track, hit);
  }
  if (choice.track) {
    select_track(*choice.track);
  } else {
    select(choice.item);
  }
}

// Drains the collected touches in order and sends each to a drag tool or the camera; a long tap
// also picks.
void SceneLayoutEditor::process_touches() {
  using Ty = kgui::MultiTouchEvent::Ty;
  for (const kgui::MultiTouchEvent& e : st_.touch.drain(ui_node_)) {
    // Read again for each touch, so a mode change between two touches of one batch takes effect
    // with the next.
    bool track_mode = false;
    bool box_select = false;
    {
      const auto st = st_.shared->state.lock();
      track_mode = st->edit_mode == EditMode::Track;
      box_select = st->box_select;
    }
    const bool drag = e.ty == Ty::DragStart || e.ty == Ty::DragMove || e.ty == Ty::DragEnd;
    if (drag && (track_mode || box_select)) {
      const DragPhase phase = e.ty == Ty::DragStart  ? DragPhase::Start
                              : e.ty == Ty::DragMove ? DragPhase::Move
                                                     : DragPhase::End;
      if (track_mode) {
        route_track_drag(phase, {e.point.x, e.point.y});
      } else {
        route_box_drag(phase, {e.point.x, e.point.y});
      }
      continue;
    }
    camera_control_on_touch(*this, e);
    if (e.ty == Ty::LongTap) on_long_tap({e.point.x, e.point.y});
  }
}

// Undo and redo shortcuts are consumed here. Key releases trigger nothing and are passed on.
kgui::WidgetEventControl SceneLayoutEditor::on_key(kgui::BoxedWidgetEvent event, const kgui::KeyboardEvent& key) {
  if (key.state == kgui::KeyState::Pressed) {
    const kgui::TextEditCmd cmd = kgui::shortcut_from_key_event(key);
    if (cmd.kind == kgui::TextEditCmdKind::Undo) {
      undo();
      return kgui::WidgetEventControl::stop();
    }
    if (cmd.kind == kgui::TextEditCmdKind::Redo) {
      redo();
      return kgui::WidgetEventControl::stop();
    }
  }
  // Escape clears every selection; Backspace and Delete act on the selection (with the deleting tool). The
  // keys are passed on either way.
  if (key.state == kgui::KeyState::Pressed) {
    // A key without a known code gives an empty optional, which equals none of the codes below.
    const std::optional<kgui::KeyCode> code = key.physical.code();
    if (code == kgui::KeyCode::Escape) select(std::nullopt);
    if (code == kgui::KeyCode::Backspace || code == kgui::KeyCode::Delete) delete_selected();
  }
  return kgui::WidgetEventControl::proceed(std::move(event));
}

CameraSettings SceneLayoutEditor::camera_pose() const { return st_.shared->state.lock()->scene.camera; }

// Stores the pose in the scene, so a game built later starts with it, and hands it to the running
// game. The panel is told for manual changes alone; other callers have to call publish_camera
// themselves if it should follow.
void SceneLayoutEditor::set_camera_pose(const CameraSettings& pose, bool manual) {
  st_.shared->state.lock()->scene.camera = pose;
  if (st_.game) st_.game->game.set_camera(pose);
  if (manual) publish_camera();
}

void SceneLayoutEditor::set_camera_pose(const CameraSettings& pose) { camera_set_pose(*this, pose); }
void SceneLayoutEditor::top_view() { camera_top_view(*this); }
void SceneLayoutEditor::reset_view() { camera_reset_view(*this); }

void SceneLayoutEditor::publish_camera() const {
  // The pose is copied under the lock and sent after its release.
  const CameraSettings pose = st_.shared->state.lock()->scene.camera;
  st_.shared->pannel_events.emit(PannelEvent{PannelEvent::Camera{pose}});
}

}  // namespace knockrow::gui
