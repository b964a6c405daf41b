#pragma once

// The home view: a header (the settings button, the scene search field, the sort bar) above a vertically
// scrolling grid of 220 x 220 tiles, the new-scene tile first, then one tile per stored scene that the search
// lets through.
//
//   auto [root, list] = Home::build(std::move(hooks));   // main thread; `list` keeps the list's state
//
// The view never reads the store itself: typing, the sort buttons and a change of the list's width update
// the list's state and start a refresh (scene_list_state.h), whose rows arrive through the grid's update slot.
// When the grid first runs its update pass in a window it stores the window's view context in the state and
// starts the load of every scene; until then tiles ask for no thumbnail.
//
// Escape in the search field never reaches the field: with a search text it clears field and search (one
// refresh), in an empty field it does nothing. The field re-reads the app settings' input-method switch each
// time it gains the focus.

#include <memory>
#include <optional>
#include <vector>

#include "games/knockrow/data/app_settings.h"
#include "games/knockrow/gui/view_ctx.h"
#include "games/knockrow/gui/widgets/scene_list/scene_list_hooks.h"
#include "games/knockrow/gui/widgets/scene_list/scene_list_state.h"
#include "kgui/ui/ui_widget/ui_widget_list.h"
#include "klib/task/future.h"

namespace knockrow::gui {

// The list's handle, kept by the home page.
struct SceneListForHome {
  std::shared_ptr<SceneListState> _st;
};

struct HomeView {
  kgui::UiWidgetBox root;
  SceneListForHome list;
};

struct Home {
  // `store` is the process's unless a test gives its own; its settings are what the search field and the
  // search read.
  static HomeView build(SceneListHooks hooks, SceneStore store = {});
};

// The sort bar's buttons, Recent, Created, Title, the one of `mode` selected; each sets its mode.
std::vector<kgui::UiWidgetBox> sort_mode_selector(const std::shared_ptr<SceneListState>& state, SceneSortMode mode);

// Stores the window's context in the state, then starts the load (without waiting for it).
klib::Future<void> scene_list_mount_task(std::shared_ptr<SceneListState> state, ViewCtx view_ctx);

}  // namespace knockrow::gui
