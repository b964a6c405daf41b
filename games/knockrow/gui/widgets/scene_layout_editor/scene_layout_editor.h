#pragma once

// SceneLayoutEditor: the page on which the player edits one scene: the scene's running Game drawn as a
// custom paint, the side panel's slot in the top-right corner, and the routing of pointer, touch and key
// input to the camera, the tools and the tap actions.
//
//   auto editor = std::make_unique<SceneLayoutEditor>(std::nullopt);   // a new scene, one tile at the origin
//   // the window places it (building the Game on the view's GPU) and renders it every frame.
//   editor->set_time_speed(2.0f);
//   editor->undo();
//
// The Game exists from the first place pass on; a thickness change drops it and the next place pass builds
// it again with the world's content carried over under the same keys, so the history and the track records
// stay true. Every world-changing job goes through EditorShared's job queue, in the order it was started.
//
// Main-thread object; its jobs reach it only through EditorShared and callbacks posted to its node.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <glm/vec2.hpp>

#include "games/knockrow/game_system/game.h"
#include "games/knockrow/game_system/gpu_renderer.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_properties.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_save.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_select.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_shared.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_track_tool.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/pannel_hub.h"
#include "games/knockrow/gui/widgets/utils/wg_camera_control.h"
#include "games/knockrow/gui/widgets/utils/wg_view_3d.h"
#include "kgui/app_event/recognized_gesture.h"
#include "kgui/ui/keyboard_event.h"
#include "kgui/ui/ui_widget/ui_widget.h"
#include "kgui/ui/ui_widget/ui_widget_list.h"
#include "klib/utils/notifier/data_notifier.h"

namespace knockrow::gui {

// A box-selection drag: its first and latest view points.
struct BoxSelectState {
  glm::vec2 start{0.0f};
  glm::vec2 last{0.0f};
  bool dragging = false;
};

class SceneLayoutEditor final : public kgui::UiWidget, public View3dHost {
 public:
  struct State {
    std::shared_ptr<EditorShared> shared;
    std::optional<RunningGame> game;
    CameraControlState camera_st;
    // The view's touch input; its wakes post process_touches to the editor's node.
    ViewTouchInput touch;
    // The world of a game dropped for a rebuild: its bodies move into the next game.
    std::shared_ptr<SharedGameSystem> carried_world;
    BoxSelectState box;
    CurveDrawState draw;
    GroupDragState group;
    // A ball slider's drag: the mark it started from, under its target.
    std::optional<TriggerMark> trigger_drag_start;
  };

  explicit SceneLayoutEditor(std::optional<EditorSource> source);
  // Tasks of the game may outlive it for a moment (the play loop's last tick, a marker's fade): they stop
  // asking the editor for frames here.
  ~SceneLayoutEditor() override;
  SceneLayoutEditor(const SceneLayoutEditor&) = delete;
  SceneLayoutEditor& operator=(const SceneLayoutEditor&) = delete;

  const std::shared_ptr<EditorShared>& shared() const { return st_.shared; }
  const std::optional<RunningGame>& game() const { return st_.game; }
  // The side panel's rectangle of the last place pass.
  const kgui::Rect& pannel_rect() const { return pannel_rect_; }

  // Value setters of the side panel.
  void set_time_speed(float value);
  void apply_tile_thickness(float value);
  void set_ball_density(float value);
  void set_trigger_interval(uint32_t value);
  void set_edit_mode(EditMode mode);
  void set_auto_height(bool on) { st_.shared->state.lock()->auto_height = on; }
  void set_snap_grid(bool on) { st_.shared->state.lock()->snap_grid = on; }
  void mark_modified() { st_.shared->mark_modified(); }

  // Camera actions of the side panel; each tells the panel the new pose (publish_camera).
  void top_view();
  void reset_view();
  // The camera settings panel's pose.
  void set_camera_pose(const CameraSettings& pose);
  // Emits PannelEvent::Camera with the pose held in EditorShared.
  void publish_camera() const;

  // The side panel's slot (its content is replaced on an edit-mode change and on collapse or expand).
  const PannelSlot& pannel_slot() const { return pannel_slot_; }

  // Undo and redo; a world entry without a game is refused and the cursor stays.
  void undo();
  void redo();

  // Property edits of the side panel. A Direction drag turns the selection live (set_direction) and records
  // one SetDirection per selected item when it ends (commit_direction, with the drag's starting value).
  void set_direction(float value);
  void commit_direction(float new_value, float old_value);
  // The selected ball's radius, else the radius of balls placed from now on; held to [0.01, 0.05].
  void set_ball_size(float value);
  // The end of a thickness drag: records it (apply_tile_thickness applied it while the control moved).
  void set_tile_thickness(float new_value, float old_value);
  // The values the panel shows for the selected track, else the scene's for new tracks. A selected track
  // takes them only when relay_selected_track lays it again with them, as one undoable edit.
  void set_track_density(float value);
  void set_track_angle(float value);
  void publish_track_params();
  void set_show_grid(bool on);
  void set_height_layer(uint32_t layer);
  void update_grid();

  // Trigger marks of the single selection; each change is one SetTrigger edit. The ball sliders' live moves
  // change the mark without history; their release (commit) records one edit whose old mark is the one the
  // drag started from.
  void set_as_trigger(bool on);
  void set_trigger_reverse(bool reverse);
  void set_trigger_ball_angle(float angle, bool commit);
  void set_trigger_ball_speed(float speed, bool commit);

  // Deletes the multi-selection, else the selected track, else the single item; the selection is cleared
  // first. Nothing selected: nothing happens. Without a game only the modified mark is set.
  void delete_selected();
  void delete_selected_track(std::size_t index);

  // Saves the scene (the side panel's Save) behind every world job started before; nothing without a game.
  // The answer is whether the scene was stored (false without a game).
  klib::DataNotifier<bool> save();
  // Leaves the editor (the side panel's Home): with unsaved changes asks first (Cancel, Discard, Save); goes
  // home through the callback once the changes are discarded or stored. A failed save stays.
  void leave();
  // What leaving calls on the main thread; given by whoever opened the editor.
  void set_go_home(std::function<void()> go_home) { go_home_ = std::move(go_home); }
  // Where saves write: the process's preferences database unless a test gives its own.
  void set_scene_store(SceneStore store) { store_ = std::move(store); }

  // Tap actions (view coordinates).
  void on_tap(glm::vec2 at);
  // Clears the selection, then places a tile or a ball where the pointer's ray meets the height plane.
  void place_at(glm::vec2 at);
  void on_long_tap(glm::vec2 at);
  // What a long tap found: the track passing near it and the item under it (none: nothing); selects by
  // tap_selection.
  void on_tap_picked(std::optional<std::size_t> track, std::optional<BodyKey> hit);

  // Selection. `select` makes the item the single selection (none clears every selection); re-selecting the
  // single item does nothing. An index past the track list selects nothing.
  void select(std::optional<BodyKey> key);
  void select_track(std::size_t index);
  // The box drag (view points): start clears the selection, update draws the box's outline over the track
  // lines, finish selects what the box covers.
  void box_select_start(glm::vec2 at);
  void box_select_update();
  void box_select_finish(glm::vec2 at);
  // Turning it off ends a box drag in progress without selecting anything.
  void set_box_select_mode(bool on);
  const BoxSelectState& box_select_state() const { return st_.box; }

  // The curve track tool (Track mode, view points). A drag draws a curve with a live preview; its end clears
  // the selection and lays a new track at the panel's spacing and angle.
  void drag_start(glm::vec2 at);
  void drag_move(glm::vec2 at);
  void drag_end();
  void finish_curve();
  // Lays the selected track again with the panel's spacing and angle; marks the scene modified in any case.
  void relay_selected_track();
  const CurveDrawState& draw_state() const { return st_.draw; }
  // The pick at a drag's start found a track tile: the drawing gives way to moving that track.
  void begin_group_drag(GroupDragStart start);
  const GroupDragState& group_drag_state() const { return st_.group; }
  // Handles the gestures the touch analyser recognised since the last call.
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

  // View3dHost
  kgui::WidgetEventControl on_gesture(kgui::BoxedWidgetEvent event, const kgui::RecognizedGesture& g,
                                      kgui::UiContext& ctx) override;
  kgui::WidgetEventControl on_key(kgui::BoxedWidgetEvent event, const kgui::KeyboardEvent& key) override;
  CameraSettings camera_pose() const override;
  void set_camera_pose(const CameraSettings& pose, bool manual) override;
  const Game* camera_game() const override { return st_.game ? &st_.game->game : nullptr; }
  const RenderManager* camera_render() const override { return st_.game ? &st_.game->render() : nullptr; }
  CameraHostPost camera_post() const override { return camera_post_to<SceneLayoutEditor>(ui_node_); }
  CameraControlState& camera_state() override { return st_.camera_st; }

 private:
  void build_game(const kgui::UiWidgetRect& place, kgui::UiContextData& ctx);
  void drop_game();
  // Applies an entry taken from the history (the world kinds through the job queue).
  void apply(const EditEntry& entry, bool undo);
  // Box drags of the pointer and of touches: start, move (while dragging) and end.
  enum class DragPhase { Start, Move, End };
  void route_box_drag(DragPhase phase, glm::vec2 at);
  void route_track_drag(DragPhase phase, glm::vec2 at);
  // Plans a track from drawn points and queues its laying; a drawing that lays nothing only refreshes the
  // overlays (dropping the preview), a plan past the tile caps is reported.
  void lay_track_tiles(std::span<const glm::vec2> points, LayRequest request);
  // Needs a game.
  SelectionContext selection_context() const;
  void spawn_apply_to_selection(ApplyMode mode, float value, float old_value);
  // The ball mark's value change shared by the two sliders.
  void edit_ball_mark(bool commit, const std::function<void(TriggerMark&)>& change);
  // After a mark changed: the panel's trigger values and the triangles.
  void show_trigger_change();
  void refresh_overlays() const;

  State st_;
  SceneStore store_;
  std::function<void()> go_home_;
  kgui::UiNode ui_node_;
  kgui::Rect pannel_rect_;
  PannelSlot pannel_slot_{nullptr};
  kgui::BoxChild pannel_{kgui::UiWidgetBox()};
};

// The side panel's corner of the editor's rectangle.
kgui::Rect pannel_rect_of(const kgui::Rect& rect);

}  // namespace knockrow::gui
