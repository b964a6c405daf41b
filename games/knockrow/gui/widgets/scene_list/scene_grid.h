#pragma once

// The grid side of the home view's scene list: the tiles cut into rows, the new-scene tile, the box shown
// when the scenes cannot be loaded, the error tile of a row that does not decode, and the GridBuilder that
// turns one rebuild's content into rows queued into the grid's update slot.
//
//   ListSlot slot = grid_wrapper->new_ref();
//   auto state = SceneListState::create(scene_grid_builder(slot, hooks), sort_bar);
//   queue_children(slot, grid_rows(std::move(tiles), columns));      // any thread
//
// Every tile sits in `tile_box` (220 x 220); rows are horizontal flexes with gaps of 8. Queued children
// replace the container's children in its next update pass; the container then measures from scratch.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "games/knockrow/gui/widgets/panel_layout.h"
#include "games/knockrow/gui/widgets/scene_list/scene_list_hooks.h"
#include "games/knockrow/gui/widgets/scene_list/scene_list_state.h"
#include "kgui/ui/theme/theme_color.h"
#include "kgui/ui/ui_widget/ui_layout.h"
#include "kgui/ui/ui_widgets/layout_containers/flex_container.h"
#include "kgui/ui/ui_widgets/updater_widget/updater_widget.h"

namespace knockrow::gui {

// The grid's column (its rows) and the sort bar's row, each behind an update slot.
using ListSlot = kgui::UpdaterWidgetRef<kgui::FlexColumn>;
using OrderSlot = kgui::UpdaterWidgetRef<kgui::FlexRow>;

inline constexpr float kTileSide = 220;

// Queues `children` as the container's new children: in its next update pass the old ones are dropped, its
// layout records reset and its node marked dirty with the tree changed. Dropped when the container is gone.
template <class Axis>
void queue_children(const kgui::UpdaterWidgetRef<kgui::FlexContainerRaw<Axis, kgui::ListBox>>& slot,
                    std::vector<kgui::UiWidgetBox> children) {
  slot.queue_update([children = std::move(children)](kgui::FlexContainerRaw<Axis, kgui::ListBox>& c) mutable {
    c.props.children = children_list(std::move(children));
    c.st = {};
    c.node.mark_dirty(true);
  });
}

// A 220 x 220 box around `widget`.
kgui::UiWidgetBox tile_box(kgui::UiWidgetBox widget);

// `tiles` in consecutive rows of `columns` (0 counts as 1); the last row may be shorter.
std::vector<kgui::UiWidgetBox> grid_rows(std::vector<kgui::UiWidgetBox> tiles, size_t columns);

// The first tile: a plus button that opens the editor on a new, empty scene.
kgui::UiWidgetBox new_scene_tile(const SceneListHooks& hooks);

// "Load scenes failed: " and `error`, in the theme's error colour, centred on grey.
kgui::UiWidgetBox load_failure_box(std::string error);

// A stored row that does not decode: its row number, the decoder's complaint and a delete button.
kgui::UiWidgetBox broken_row_tile(const BrokenSceneRow& row, std::shared_ptr<SceneListState> state);

// The list's GridBuilder: the new-scene tile, then a tile per hit (`build_scene_tile`) and per broken row, or
// the load failure box; cut into rows of the content's columns; queued into `slot` by the returned step.
GridBuilder scene_grid_builder(ListSlot slot, std::shared_ptr<const SceneListHooks> hooks);

}  // namespace knockrow::gui
