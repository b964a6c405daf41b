/*
 * Turns the content of one rebuild into rows of widgets and hands back a step that queues them
 * into the grid. The builder opens the thumbnail cache, awaits a tile for each hit in turn, adds
 * the broken rows and cuts the result into rows. A load error ends this early, with just the plus
 * tile and the message. Building and queueing are separate, so the grid keeps its old children
 * until the returned function runs.
 */
#include "games/knockrow/gui/widgets/scene_list/scene_grid.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "games/knockrow/gui/widgets/scene_list/scene_icons.h"
#include "games/knockrow/gui/widgets/scene_list/scene_list_tasks.h"
#include "games/knockrow/gui/widgets/scene_list/scene_tile.h"
#include "games/knockrow/types/scene_layout.h"
#include "kgui/ui/ui_context/text_style_source.h"
#include "kgui/ui/ui_widgets/ui_boxs/constrained_boxes.h"
#include "kgui/ui/ui_widgets/ui_boxs/simple_boxes.h"
#include "kgui/ui/ui_widgets/ui_boxs/styled_box.h"
#include "kgui/ui/ui_widgets/ui_buttons/styled_buttons.h"
#include "kgui/ui/ui_widgets/ui_icon/icon.h"
#include "kgui/ui/ui_widgets/ui_texts/text.h"
#include "klib/task/task.h"

namespace knockrow::gui {
namespace {

using kgui::ThemeColor;
using kgui::UiWidgetBox;

inline constexpr uint32_t kLoadFailedText = 287;  // "Load scenes failed: {}"

UiWidgetBox centred(UiWidgetBox child) {
  return UiWidgetBox::make<kgui::Center>(kgui::CenterProps{.expand = kgui::Axes::BOTH, .child = std::move(child)});
}

UiWidgetBox label(kgui::UiStr text, ThemeColor color) {
  kgui::TextRawProps p;
  p.text = std::move(text);
  p.style = std::make_unique<kgui::TextStyleUiColor>(color);
  return kgui::TextRaw::new_boxed(std::move(p));
}

// The rows for `content`, the new-scene tile first.
klib::Future<std::vector<UiWidgetBox>> tiles_for(GridContent content, std::shared_ptr<const SceneListHooks> hooks) {
  // `content` and `hooks` arrive by value, so the coroutine's frame owns them and references into
  // them stay valid across each suspension.
  std::vector<UiWidgetBox> tiles;
  tiles.push_back(new_scene_tile(*hooks));
  // The message stands in for hits and broken rows alike, and the cache is not opened. With two or
  // more columns it shares the first row with the plus tile; with one it gets a row of its own.
  if (content.load_error) {
    tiles.push_back(load_failure_box(std::move(*content.load_error)));
    co_return grid_rows(std::move(tiles), content.columns);
  }
  ThumbnailCacheCell& cell = content.state->store.cache_cell();
  auto opened = co_await cell.open();
  std::shared_ptr<ThumbnailCache> cache = opened ? std::move(*opened) : nullptr;  // none: tiles skip the cache
  for (SceneHit& hit : content.hits) {
    // Awaited one at a time, so tiles keep the order of the hits. The state, cache and hooks are
    // copied, not moved, because later tiles need them too.
    tiles.push_back(co_await build_scene_tile(std::move(hit), content.state, content.view_ctx, cache, hooks));
  }
  for (const BrokenSceneRow& row : content.broken) tiles.push_back(broken_row_tile(row, content.state));
  co_return grid_rows(std::move(tiles), content.columns);
}

}  // namespace

UiWidgetBox tile_box(UiWidgetBox widget) {
  return UiWidgetBox::make<kgui::SizedBoxRaw>(kgui::SizedBoxRawProps{{kTileSide, kTileSide}, std::move(widget)});
}

std::vector<UiWidgetBox> grid_rows(std::vector<UiWidgetBox> tiles, size_t columns) {
  // With zero columns `n` would be 0 and the loop below would never advance.
  columns = std::max<size_t>(columns, 1);
  std::vector<UiWidgetBox> rows;
  const kgui::FlexSettings row_settings{
      .flex = {kgui::FlexMainSize::Max, kgui::FlexMainAlign::Center, kgui::FlexCrossAlign::End}, .ch_margin = 8};
  // Seven tiles in three columns: `i` is 0, 3, 6 and `n` is 3, 3, 1, then `i` reaches 7 and the
  // loop ends. No tiles give no rows.
  for (size_t i = 0, n = 0; i < tiles.size(); i += n) {
    n = std::min(columns, tiles.size() - i);  // never past the end, whatever `columns` is
    std::vector<UiWidgetBox> row(std::make_move_iterator(tiles.begin() + i),
                                 std::make_move_iterator(tiles.begin() + i + n));
    rows.push_back(UiWidgetBox::make<kgui::FlexRow>(kgui::FlexRow::Props{row_settings, children_list(std::move(row))}));
  }
  return rows;
}

UiWidgetBox new_scene_tile(const SceneListHooks& hooks) {
  kgui::IconButtonRawProps<kgui::ButtonOnClickFull> p;
  p.child =
      UiWidgetBox::make<kgui::Icon>(kgui::IconProps{.size = 55, .icon = kgui::IconSvg::of_static(plus_icon_svg())});
  p.radius = 3;
  // Copies the hook itself, since `hooks` is only a reference and the button may outlive it. An
  // unset hook makes a press do nothing.
  p.on_click = [open = hooks.open_scene_editor](kgui::ButtonRaw<kgui::ButtonOnClickFull>&, kgui::UiWidgetAncestors&,
                                                kgui::UiContext& ctx) {
    if (open) open(std::nullopt, ctx);  // a new scene: the editor adds its first tile
  };
  UiWidgetBox button = kgui::button_with_styled_box(ThemeColor::last_bg(), ThemeColor::fg(), std::move(p));
  return tile_box(plain_box({}, 8, ThemeColor::bg_lerp_fg(0.08f), centred(std::move(button))));
}

UiWidgetBox load_failure_box(std::string error) {
  UiWidgetBox text = label(kgui::LcText{kLoadFailedText, {std::move(error)}}, ThemeColor::error());
  return plain_box({}, 0, ThemeColor::val({128, 128, 128, 255}), centred(std::move(text)));
}

UiWidgetBox broken_row_tile(const BrokenSceneRow& row, std::shared_ptr<SceneListState> state) {
  kgui::ThemedButtonProps<kgui::ButtonOnClickFull> p;
  p.child =
      UiWidgetBox::make<kgui::Icon>(kgui::IconProps{.size = 18, .icon = kgui::IconSvg::of_static(bin_icon_svg())});
  // Keeps the row's id rather than `row`, which belongs to the content of this rebuild and is gone
  // by the time of a press; the shared pointer keeps the state alive for the deletion.
  p.on_click = [state, row_id = row.row_id](kgui::ButtonRaw<kgui::ButtonOnClickFull>& b, kgui::UiWidgetAncestors&,
                                            kgui::UiContext&) { spawn_delete_scene(state, row_id, b.node); };
  std::vector<UiWidgetBox> lines;
  // Row 12 with the error "bad size" reads "#12: bad size".
  lines.push_back(label(kgui::UiStr(fmt::format("#{}: {}", row.row_id, row.error)), ThemeColor::error()));
  lines.push_back(kgui::themed_button<kgui::ButtonOnClickFull>(ThemeColor::error(),
                                                               ThemeColor::val({255, 255, 255, 255}), std::move(p)));
  return tile_box(
      plain_box({8, 8, 8, 8}, 8, ThemeColor::bg_lerp_fg(0.08f), centred(tight_flex(Dir::Column, 8, std::move(lines)))));
}

GridBuilder scene_grid_builder(ListSlot slot, std::shared_ptr<const SceneListHooks> hooks) {
  return [slot, hooks](GridContent content) -> klib::Future<std::move_only_function<void()>> {
    // The coroutine is an inner lambda without captures, given everything as parameters.
    // Parameters are stored in the coroutine's frame, whereas captures stay in the closure, which
    // may be destroyed while the coroutine is suspended.
    return [](ListSlot slot, GridContent content,
              std::shared_ptr<const SceneListHooks> hooks) -> klib::Future<std::move_only_function<void()>> {
      std::vector<UiWidgetBox> rows = co_await tiles_for(std::move(content), std::move(hooks));
      // Good for one call: the rows are moved out, so a second call would queue an empty list and
      // clear the grid.
      co_return [slot = std::move(slot), rows = std::move(rows)]() mutable { queue_children(slot, std::move(rows)); };
    }(slot, std::move(content), hooks);
  };
}

}  // namespace knockrow::gui
