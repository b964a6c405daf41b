/*
 * Builds the widget tree of one scene's tile and wires its buttons to the store and the list's
 * hooks. The builder first looks for a thumbnail matching the scene's modification time; without
 * one it puts down a replaceable placeholder and may queue a render. Name and buttons are then
 * laid over that picture. The button handlers share one immutable record of the row, so they keep
 * working after the coroutine that made them has ended. Store jobs and render results arrive
 * later, through the shared list state and the widget's own node or slot.
 */
#include "games/knockrow/gui/widgets/scene_list/scene_tile.h"

#include <string>
#include <utility>
#include <vector>

#include "games/knockrow/data/app_data.h"
#include "games/knockrow/gui/widgets/panel_layout.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_types.h"
#include "games/knockrow/gui/widgets/scene_list/scene_grid.h"
#include "games/knockrow/gui/widgets/scene_list/scene_icons.h"
#include "games/knockrow/gui/widgets/scene_list/scene_list_tasks.h"
#include "games/knockrow/types/scene_id.h"
#include "kgui/app_utils/error_report.h"
#include "kgui/ui/ui_widget/empty_box.h"
#include "kgui/ui/ui_widgets/image_widget/image_widget.h"
#include "kgui/ui/ui_widgets/ui_boxs/lay_over.h"
#include "kgui/ui/ui_widgets/ui_boxs/simple_boxes.h"
#include "kgui/ui/ui_widgets/ui_buttons/styled_buttons.h"
#include "kgui/ui/ui_widgets/ui_icon/icon.h"
#include "kgui/ui/ui_widgets/ui_popups/pop_confirm.h"
#include "kgui/ui/ui_widgets/ui_texts/text.h"
#include "klib/task/task.h"

namespace knockrow::gui {
namespace {

using kgui::ThemeColor;
using kgui::UiWidgetBox;
using Click = kgui::ButtonOnClickFull;

inline constexpr uint32_t kDeleteConfirmTitle = 285;  // "Scene Delete Confirm"
inline constexpr uint32_t kWillDeleteText = 297;      // "Will delete this scene:"

// What the tile's buttons act on.
struct TileRecord {
  uint64_t row_id = 0;
  std::shared_ptr<const SceneLayout> scene;  // the list's own
  // Already resolved by the builder, so the delete question says "Untitled" for a scene without a
  // name.
  std::string name;                          // as shown
};

void report_failure(const kgui::UiNode& node, std::string text) {
  klib::Task<void> shown = kgui::report_error(node, kgui::LcText{kOperationFailedText, {}}, std::move(text));
}

// `on_click` may be null when an enclosing widget handles the tap, as in the delete button.
UiWidgetBox icon_button(std::string_view svg, ThemeColor bg, ThemeColor fg, Click::Fn on_click) {
  kgui::ThemedButtonProps<Click> props;
  props.child = UiWidgetBox::make<kgui::Icon>(kgui::IconProps{.size = 18, .icon = kgui::IconSvg::of_static(svg)});
  props.on_click = std::move(on_click);
  return kgui::themed_button<Click>(bg, fg, std::move(props));
}

UiWidgetBox delete_button(std::shared_ptr<const TileRecord> tile, std::shared_ptr<SceneListState> state) {
  kgui::PopConfirmProps p;
  // No handler of its own: the PopConfirm around it takes the tap and opens the question.
  p.child = icon_button(bin_icon_svg(), ThemeColor::error(), ThemeColor::val({255, 255, 255, 255}), nullptr);
  p.button_style = kgui::PopConfirmButtonStyle::Danger;
  p.title = [] { return kgui::TextRaw::from_ui_str_boxed(kgui::LcText{kDeleteConfirmTitle, {}}); };
  // Called to build the question's lines, so it owns a copy of the name.
  p.content = [name = tile->name] {
    std::vector<UiWidgetBox> lines;
    lines.push_back(kgui::TextRaw::from_ui_str_boxed(kgui::LcText{kWillDeleteText, {}}));
    lines.push_back(kgui::TextRaw::from_ui_str_boxed(name));
    return tight_flex(Dir::Column, 3, std::move(lines));
  };
  // The confirm widget's own node goes along, so that a later failure has a window to be shown on.
  p.on_confirm = [tile, state](kgui::PopConfirm& confirm, kgui::UiWidgetAncestors&, kgui::UiContext&) {
    spawn_delete_scene(state, tile->row_id, confirm.node);
  };
  return UiWidgetBox::make<kgui::PopConfirm>(std::move(p));
}

// The order is play, edit, duplicate, delete. Each handler holds shared pointers of its own, since
// it runs long after this function returns.
UiWidgetBox buttons(std::shared_ptr<const TileRecord> tile, std::shared_ptr<SceneListState> state,
                    std::shared_ptr<const SceneListHooks> hooks) {
  const ThemeColor white = ThemeColor::val({255, 255, 255, 255});
  const ThemeColor plain = ThemeColor::last_bg_lerp_fg(0.1f);
  std::vector<UiWidgetBox> row;
  row.push_back(
      icon_button(play_icon_svg(), ThemeColor::primary(), white,
                  [tile, state, hooks](kgui::ButtonRaw<Click>& b, kgui::UiWidgetAncestors&, kgui::UiContext& ctx) {
                    auto scene = scene_to_play(*tile->scene);
                    // Returning here keeps a scene that cannot be laid out from being touched or
                    // shown.
                    if (!scene) return report_failure(b.node, scene.error().text());
                    // Only starts the touch; the play view opens without waiting for it.
                    state->store.spawn_touch_scene(tile->row_id);
                    if (hooks->show_play_view) hooks->show_play_view(std::move(*scene), ctx);
                  }));
  row.push_back(icon_button(pencil_icon_svg(), plain, ThemeColor::fg(),
                            [tile, hooks](kgui::ButtonRaw<Click>&, kgui::UiWidgetAncestors&, kgui::UiContext& ctx) {
                              // The editor gets its own copy of the scene, so its changes never
                              // reach the list's shared one.
                              if (hooks->open_scene_editor)
                                hooks->open_scene_editor(EditorSource{tile->row_id, *tile->scene}, ctx);
                            }));
  row.push_back(icon_button(
      duplicate_icon_svg(), plain, ThemeColor::fg(),
      [tile, hooks](kgui::ButtonRaw<Click>&, kgui::UiWidgetAncestors&, kgui::UiContext& ctx) {
        if (hooks->open_scene_editor) {
          // Copied at the click, not when the tile is built, so each press gets a fresh id and
          // time.
          hooks->open_scene_editor(EditorSource{std::nullopt, duplicate_scene(*tile->scene, unix_millis_now())}, ctx);
        }
      }));
  // `state` is moved only here, after the play handler above has copied it.
  row.push_back(delete_button(tile, std::move(state)));
  return tight_flex(Dir::Row, 3, std::move(row));
}

UiWidgetBox placeholder() {
  return UiWidgetBox::make<kgui::Expand>(
      kgui::ExpandProps{.expand = kgui::Axes::BOTH, .child = kgui::EmptyBox::new_widget_ref()});
}

// The thumbnail filling its tile. The shared bytes are the image registry's key: every tile made from one memo
// entry shows one decoded picture and one texture, and a rebuild's new tile finds them decoded already.
UiWidgetBox image_of(std::shared_ptr<const std::vector<uint8_t>> png) {
  return UiWidgetBox::make<kgui::ImageWidget>(kgui::ImageWidget::load_source(
      kgui::ImageWidgetProps{.object_fit = kgui::ObjectFit::Cover, .src = klib::ImageSource::Bytes{std::move(png)}}));
}

// The thumbnail known for this version of the scene: the memo's, else the cache's (then remembered).
klib::Future<std::shared_ptr<const std::vector<uint8_t>>> current_image(const SceneLayout& scene, SceneListState& state,
                                                                        const std::shared_ptr<ThumbnailCache>& cache) {
  {
    // The inner block ends the lock before the cache is awaited, so the list's fields are not held
    // during the read.
    auto f = state.fields.lock();
    // Versions must be equal: for a scene modified at 50, an entry made at 40 is passed over and
    // the cache is asked.
    if (auto it = f->thumbs.find(scene.id); it != f->thumbs.end() && it->second.src_modified_at == scene.modified_at) {
      co_return it->second.image;
    }
  }
  if (!cache) co_return nullptr;
  auto stored = co_await cache->get(kdb::ThumbnailId{scene.id, 0});
  // A read error or a stale image: as if there were none.
  if (!stored || !*stored || (*stored)->src_modified_at != scene.modified_at) co_return nullptr;
  // Memo and caller get the same pointer, not equal copies, because the registry goes by the
  // shared bytes.
  auto image = std::make_shared<const std::vector<uint8_t>>(std::move((*stored)->data));
  state.remember_thumb(scene.id, scene.modified_at, image);
  co_return image;
}

// An empty placeholder whose slot the rendered image replaces; nothing is asked before the list has a window.
UiWidgetBox requested_thumbnail(const SceneLayout& scene, std::shared_ptr<SceneListState> state, ViewCtx view_ctx,
                                std::shared_ptr<const SceneListHooks> hooks) {
  auto wrapper = std::make_unique<kgui::UpdaterWidget<UiWidgetBox>>(std::in_place, placeholder());
  if (view_ctx && hooks->queue_thumbnail) {
    // Id and version are copied because the callback may run after `scene` is gone. The image is
    // filed under the version asked for: if 50 was requested and the scene is now at 51, a later
    // lookup passes it over.
    auto on_done = [state, slot = wrapper->new_ref(), id = scene.id,
                    version = scene.modified_at](GameResult<ThumbnailRecord> r) {
      if (!r) return;  // the placeholder stays
      auto image = std::make_shared<const std::vector<uint8_t>>(std::move(r->data));
      // Must come before the move into the slot, and does not depend on the tile still being
      // there.
      state->remember_thumb(id, version, image);
      slot.replace_child(image_of(std::move(image)));
    };
    hooks->queue_thumbnail(ThumbnailRequest{scene, std::move(view_ctx), {kTileSide, kTileSide}, std::move(on_done)});
  }
  return kgui::UpdaterWidget<UiWidgetBox>::boxed(std::move(wrapper));
}

}  // namespace

void spawn_delete_scene(std::shared_ptr<SceneListState> state, uint64_t row_id, kgui::UiNode node) {
  state->store.spawn_job(
      delete_scene_task(state, row_id, [node = std::move(node)](GameError e) { report_failure(node, e.text()); }));
}

GameResult<SceneLayout> scene_to_play(const SceneLayout& scene) {
  SceneLayout numbered = scene;
  // Works on the copy, so the stored scene keeps its unnumbered tracks. Numbering precedes the
  // layout: a lone track with id 0 gets id 1, then its tiles are added after the explicit ones.
  numbered.assign_track_ids();
  return scene_with_track_tiles(numbered);
}

SceneLayout duplicate_scene(const SceneLayout& scene, uint64_t now) {
  SceneLayout copy = scene;
  // Thumbnails are looked up by scene id, and the copy keeps `modified_at`; with the old id it
  // would share the source's entry.
  copy.id = new_scene_id();
  copy.created_at = now;
  return copy;
}

klib::Future<UiWidgetBox> build_scene_tile(SceneHit hit, std::shared_ptr<SceneListState> state, ViewCtx view_ctx,
                                           std::shared_ptr<ThumbnailCache> cache,
                                           std::shared_ptr<const SceneListHooks> hooks) {
  std::string name = std::string(display_name(*hit.scene, untitled_name(view_ctx)));
  // `hit` and `state` are lent by reference across this await, so they may be moved from only
  // afterwards.
  auto image = co_await current_image(*hit.scene, *state, cache);
  UiWidgetBox thumb = image ? image_of(std::move(image)) : requested_thumbnail(*hit.scene, state, view_ctx, hooks);

  auto style = std::make_unique<kgui::TextStyleSCWA>();
  style->font_size_value = 13.0f;
  style->font_weight_value = kgui::FontWeight(3);
  style->align_value = kgui::TextAlign(0);
  kgui::TextRawProps label;
  // The label takes a copy of `name`, which is still needed for the record below.
  label.text = kgui::TextWgText1ColorMarker{
      .bolder = true, .color = ThemeColor::primary(), .text = kgui::UiStr(name), .pieces = std::move(hit.ranges)};
  label.style = std::move(style);
  // A long name keeps to its tile: the column may shrink it in height as well, and its last line shown ends in
  // an ellipsis.
  label.text_overflow = kgui::TextOverflow::Ellipsis;
  label.shrink = kgui::TextShrink::Shrink;

  // Empties `hit.scene` and `name`; the thumbnail and label, which read them, have to be made
  // before this.
  auto tile = std::make_shared<const TileRecord>(TileRecord{hit.row_id, std::move(hit.scene), std::move(name)});
  std::vector<UiWidgetBox> column;
  column.push_back(kgui::TextRaw::new_boxed(std::move(label)));
  column.push_back(buttons(tile, std::move(state), std::move(hooks)));
  UiWidgetBox over = UiWidgetBox::make<kgui::Center>(
      kgui::CenterProps{.expand = kgui::Axes::BOTH, .child = tight_flex(Dir::Column, 8, std::move(column))});
  co_return tile_box(
      UiWidgetBox::make<kgui::LayOver>(kgui::LayOverProps{.base = std::move(thumb), .over = std::move(over)}));
}

}  // namespace knockrow::gui
