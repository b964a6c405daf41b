#pragma once

// Leaving the editor: with unsaved changes the player is asked first (Cancel, Discard, Save). Save leaves only
// once the scene is stored: a save that fails keeps the player in the editor with the changes and the error
// shown, instead of dropping them.
//
//   klib::AppRuntime::spawn(leave_editor_task(shared, LeaveActions{ask, save, go_home}));
//
// The actions are the editor's: the prompt on its window, its save job (run behind its queued world jobs) and
// the navigation given by whoever opened the editor. The task only waits on the async runtime.

#include <cstdint>
#include <functional>
#include <memory>

#include "games/knockrow/gui/widgets/scene_layout_editor/editor_shared.h"
#include "kgui/ui/ui_widgets/ui_dialogs/fn_dialogs.h"
#include "klib/task/future.h"
#include "klib/task/task.h"

namespace knockrow::gui {

inline constexpr uint32_t kChangesNotSavedText = 277;    // the prompt's title
inline constexpr uint32_t kSaveBeforeLeavingText = 282;  // its question

struct LeaveActions {
  std::function<klib::Task<kgui::SaveChoice>()> ask;  // "Changes Not Saved"
  std::function<klib::Future<bool>()> save;           // answers whether the scene was stored
  std::function<void()> go_home;
};

klib::Future<void> leave_editor_task(std::shared_ptr<EditorShared> shared, LeaveActions actions);

}  // namespace knockrow::gui
