/*
 * Turns a long tap or a box drag into the editor's selection and shows it. Plain functions decide
 * what was picked from view points, track records and the world's bodies; coroutine jobs then
 * store the choice in the shared state, recolour instances and tell the side panel. Values are
 * copied out inside short lock sections, so the events emitted here go out with the state lock
 * released.
 */
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_select.h"

#include <algorithm>
#include <utility>

#include "games/knockrow/gui/widgets/scene_layout_editor/editor_overlays.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_triggers.h"
#include "games/play_base/render_utils/camera.h"

namespace knockrow::gui {
namespace {

bool contains(std::span<const BodyKey> keys, BodyKey key) { return std::ranges::find(keys, key) != keys.end(); }

bool track_has(const TrackEdit& track, BodyKey key) {
  return std::ranges::any_of(track.tiles, [&](const TrackTileEntry& t) { return t.key == key; });
}

// The colour an item is drawn in now: none when it is plain or has no instance.
klib::Future<std::optional<glm::vec4>> item_color(std::shared_ptr<RenderManagerEditHandle> handle, BodyKey key) {
  // Balls have their own table, and any other kind is looked up among the tiles. The by-value
  // handle stays alive in the coroutine's frame while the lock is awaited.
  ColorTable::Shared& table = key.kind == BodyKind::Ball ? handle->colored_balls() : handle->colored_tiles();
  const auto entries = co_await table.entries.lock();
  const auto it = entries->find(instance_key(key));
  if (it == entries->end()) co_return std::nullopt;
  co_return it->second.color;
}

void emit(EditorShared& shared, PannelEvent event) { shared.pannel_events.emit(std::move(event)); }

}  // namespace

TapSelection tap_selection(std::span<const TrackEdit> tracks, std::optional<std::size_t> nearby,
                           std::optional<BodyKey> hit) {
  if (!hit) return TapSelection{std::nullopt, nearby};
  if (!nearby) return TapSelection{hit, std::nullopt};
  // A ball or a free tile is in no track, so the search ends at `tracks.end()` and the item wins.
  // With tracks {10, 11} and {12}, `nearby` 1 and a hit on tile 10, the owner is 0, which differs
  // from 1, so track 1 is selected.
  const auto owner = std::ranges::find_if(tracks, [&](const TrackEdit& t) { return track_has(t, *hit); });
  if (owner == tracks.end() || static_cast<std::size_t>(owner - tracks.begin()) == *nearby) {
    return TapSelection{hit, std::nullopt};
  }
  return TapSelection{std::nullopt, nearby};
}

std::optional<glm::vec2> ground_point(const RenderManager& render, glm::vec2 at) {
  const Ray ray = render.screen_ray(at);
  return play_base::ray_hit_y_plane(ray.origin, ray.direction, 0.0f);
}

std::optional<GroundRect> ground_rect(const RenderManager& render, glm::vec2 a, glm::vec2 b) {
  const std::optional<glm::vec2> ga = ground_point(render, a);
  const std::optional<glm::vec2> gb = ground_point(render, b);
  if (!ga || !gb) return std::nullopt;
  // Taken per axis, so the drag may run in either direction: (3, 1) and (1, 4) give min (1, 1) and
  // max (3, 4).
  return GroundRect{glm::min(*ga, *gb), glm::max(*ga, *gb)};
}

std::vector<glm::vec2> rect_outline(const GroundRect& r) {
  return {r.min, {r.max.x, r.min.y}, r.max, {r.min.x, r.max.y}, r.min};
}

std::vector<BodyKey> keys_in_rect(const GameWorld& world, const GroundRect& rect, EditMode mode) {
  const BodyKind wanted = mode == EditMode::Ball ? BodyKind::Ball : BodyKind::Tile;
  std::vector<BodyKey> keys;
  world.for_each_body([&](const BodyView& body) {
    const BodyKey key = body.key();
    if (key.kind != wanted) return;
    const std::optional<ItemState> item = world.item_state(key);
    if (!item) return;
    const glm::vec2 p = std::visit([](const auto& i) { return i.pos_xz; }, *item);
    // `p.y` holds z. The item's position alone is tested, so a tile that merely reaches into the
    // box is left out.
    if (p.x >= rect.min.x && p.x <= rect.max.x && p.y >= rect.min.y && p.y <= rect.max.y) keys.push_back(key);
  });
  return keys;
}

std::optional<std::size_t> whole_track_of(std::span<const TrackEdit> tracks, std::span<const BodyKey> keys) {
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const auto& tiles = tracks[i].tiles;
    // `all_of` is true for an empty list, so without this an empty track would count as covered by
    // any box.
    if (tiles.empty()) continue;
    if (!std::ranges::all_of(tiles, [&](const TrackTileEntry& t) { return contains(keys, t.key); })) continue;
    // A second covered track makes the answer ambiguous, and the box job then falls back to
    // selecting the items.
    if (found) return std::nullopt;
    found = i;
  }
  return found;
}

void publish_track_params(EditorShared& shared) {
  float spacing = 0;
  float angle = 0;
  {
    auto st = shared.state.lock();
    // An index past the end of `tracks` is treated like no selection and takes the scene's values.
    if (st->selected_track && *st->selected_track < st->tracks.size()) {
      spacing = st->tracks[*st->selected_track].spacing;
      angle = st->tracks[*st->selected_track].angle_offset;
    } else {
      spacing = st->scene.curve_spacing;
      angle = st->scene.curve_angle_offset;
    }
    st->track_spacing = spacing;
    st->track_angle = angle;
  }
  // Sent from the copies after the lock is released, so a listener is free to take it.
  emit(shared, PannelEvent{PannelEvent::TrackSpacing{spacing}});
  emit(shared, PannelEvent{PannelEvent::TrackAngle{angle}});
}

// Of the selection fields this job replaces `selected` alone: `selection` and `selected_track` are
// not written here, and the old multi-selection arrives as `old_multi` just to be recoloured.
klib::Future<void> select_task(SelectionContext ctx, std::vector<BodyKey> old_multi, std::optional<BodyKey> key) {
  // `ctx` is the coroutine's own copy, so its shared pointer keeps this reference valid across the
  // waits below.
  EditorShared& shared = *ctx.shared;
  const std::shared_ptr<RenderManagerEditHandle> handle = ctx.render.edit_handle();
  const bool is_ball = key && key->kind == BodyKind::Ball;
  std::optional<glm::vec4> prior;
  if (key) {
    // Has to come before the recolouring below, after which the table could hold the highlight for
    // this item.
    prior = co_await item_color(handle, *key);
    const EditMode mode = is_ball ? EditMode::Ball : EditMode::Domino;
    bool changed = false;
    {
      auto st = shared.state.lock();
      changed = st->edit_mode != mode;
      st->edit_mode = mode;
    }
    if (changed) emit(shared, PannelEvent{PannelEvent::EditMode{mode}});
    std::optional<ItemState> item;
    {
      auto system = co_await ctx.world->lock();
      item = system->world().item_state(*key);
    }
    if (const auto* tile = item ? std::get_if<DominoTile>(&*item) : nullptr) {
      shared.state.lock()->direction = tile->direction;
      emit(shared, PannelEvent{PannelEvent::Direction{tile->direction}});
    } else if (const auto* ball = item ? std::get_if<DominoBall>(&*item) : nullptr) {
      shared.state.lock()->ball_size = ball->radius;
      emit(shared, PannelEvent{PannelEvent::BallSize{ball->radius}});
    }
  }
  // With a tile or nothing selected, the panel's ball size goes back to the scene's radius.
  if (!is_ball) {
    float radius = 0;
    {
      auto st = shared.state.lock();
      radius = st->scene.ball_radius;
      st->ball_size = radius;
    }
    emit(shared, PannelEvent{PannelEvent::BallSize{radius}});
  }
  std::optional<SelectedItem> old;
  {
    auto st = shared.state.lock();
    old = std::exchange(st->selected, key ? std::optional<SelectedItem>(SelectedItem{*key, prior}) : std::nullopt);
  }
  std::vector<ItemColor> colors;
  if (old) colors.push_back(ItemColor{instance_key(old->key), old->prior_color});
  if (key) colors.push_back(ItemColor{instance_key(*key), kHighlightColor});
  // A multi-selection stores keys without prior colours, so its items can just go back to plain.
  for (const BodyKey k : old_multi) colors.push_back(ItemColor{instance_key(k), std::nullopt});
  co_await RenderManagerEditHandle::set_item_colors(handle, std::move(colors));
  spawn_refresh_overlays(ctx.render, ctx.world, ctx.shared);
  shared.node.schedule_render();
  emit(shared, PannelEvent{PannelEvent::HasSelection{key.has_value()}});
  refresh_trigger_panel(shared);
}

klib::Future<void> recolor_items_task(SelectionContext ctx, std::vector<ItemColor> colors) {
  co_await RenderManagerEditHandle::set_item_colors(ctx.render.edit_handle(), std::move(colors));
  ctx.shared->node.schedule_render();
}

klib::Future<void> box_select_task(SelectionContext ctx, GroundRect rect, EditMode mode) {
  EditorShared& shared = *ctx.shared;
  std::vector<BodyKey> keys;
  {
    auto system = co_await ctx.world->lock();
    keys = keys_in_rect(system->world(), rect, mode);
  }
  std::optional<std::size_t> track;
  {
    const auto st = shared.state.lock();
    track = whole_track_of(st->tracks, keys);
  }
  if (track) {
    {
      auto st = shared.state.lock();
      st->selection.clear();
      st->selected.reset();
      st->selected_track = track;
      st->edit_mode = EditMode::Track;
    }
    emit(shared, PannelEvent{PannelEvent::HasSelection{true}});
    emit(shared, PannelEvent{PannelEvent::TrackSelected{true}});
    // Reads `selected_track`, so it has to follow the store above.
    publish_track_params(shared);
    emit(shared, PannelEvent{PannelEvent::EditMode{EditMode::Track}});
    spawn_refresh_overlays(ctx.render, ctx.world, ctx.shared);
    shared.node.schedule_render();
    co_return;
  }
  std::vector<ItemColor> colors;
  colors.reserve(keys.size());
  for (const BodyKey k : keys) colors.push_back(ItemColor{instance_key(k), kHighlightColor});
  co_await RenderManagerEditHandle::set_item_colors(ctx.render.edit_handle(), std::move(colors));
  // Read before `keys` is moved into the state. An empty box stores an empty selection and sends
  // false.
  const bool any = !keys.empty();
  {
    auto st = shared.state.lock();
    st->selection = std::move(keys);
    st->selected.reset();
    st->selected_track.reset();
  }
  // With `selected_track` now empty, this puts the scene's values for new tracks back in the
  // panel.
  publish_track_params(shared);
  emit(shared, PannelEvent{PannelEvent::HasSelection{any}});
  shared.node.schedule_render();
}

}  // namespace knockrow::gui
