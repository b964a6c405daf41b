#pragma once

// What the home view's widgets hand upwards: the pages they open (the editor, the play view, the app settings)
// belong to the window's navigation above the list. Each hook gets the context of the window whose button was
// pressed.
//
//   SceneListHooks hooks;
//   hooks.open_scene_editor = [](std::optional<EditorSource> source, kgui::UiContext& ctx) { ... };
//   auto [root, list] = Home::build(std::move(hooks));
//
// Hooks run on the main thread, except `queue_thumbnail`, which tiles call on the async runtime while they are
// built.

#include <cstdint>
#include <functional>
#include <optional>

#include "games/knockrow/gui/thumbnail.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_source.h"
#include "games/knockrow/types/scene_layout.h"
#include "kgui/ui/ui_context/ui_context_data.h"

namespace knockrow::gui {

struct SceneListHooks {
  // Opens the editor on a stored scene or a copy (no row: its first save appends one); no source: a new scene.
  std::function<void(std::optional<EditorSource> source, kgui::UiContext& ctx)> open_scene_editor;
  // Shows the play view of `scene`, its tracks already laid out into its tiles.
  std::function<void(SceneLayout scene, kgui::UiContext& ctx)> show_play_view;
  std::function<void(kgui::UiContext& ctx)> open_app_settings;
  // Where tiles send their thumbnail requests: the process's queue unless a test gives its own.
  std::function<void(ThumbnailRequest)> queue_thumbnail = [](ThumbnailRequest r) {
    gui::queue_thumbnail(std::move(r));
  };
};

}  // namespace knockrow::gui
