#pragma once

// Applying a history entry of the world kinds (placing, deleting, turning, moving, the track kinds) to the
// running game: undo applies its reverse, redo applies it again.
//
//   shared->jobs.enqueue(apply_edit_task(game.shared_handles(), shared, *entry, EditStep::Undo));
//
// Each world change runs under the world's AsyncLock and each EditorShared change under its lock, never both
// at once. The job ends by handing the queued pose records to the renderer, marking the scene modified (the
// world no longer matches what was saved) and asking for a frame. Thickness and trigger entries change only
// the scene record and are the editor's own (scene_layout_editor.h).

#include <memory>

#include "games/knockrow/game_system/play_loop.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/edit_history.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_shared.h"
#include "klib/task/future.h"

namespace knockrow::gui {

enum class EditStep { Undo, Redo };

klib::Future<void> apply_edit_task(GameHandles game, std::shared_ptr<EditorShared> shared, EditEntry entry,
                                   EditStep step);

// Hands the world's queued pose records to the renderer, then asks the view for a frame.
klib::Future<void> upload_world_changes(const GameHandles& game);

}  // namespace knockrow::gui
