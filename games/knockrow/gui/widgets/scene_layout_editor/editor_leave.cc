/*
 * Decides whether the editor may be left, ending without go_home on Cancel or a failed save.
 */
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_leave.h"

namespace knockrow::gui {

klib::Future<void> leave_editor_task(std::shared_ptr<EditorShared> shared, LeaveActions actions) {
  // The lock is a temporary that ends with this condition, so it is not held while the player
  // answers.
  if (shared->state.lock()->modified) {
    const kgui::SaveChoice choice = co_await actions.ask();
    if (choice == kgui::SaveChoice::Cancel) co_return;
    if (choice == kgui::SaveChoice::Save && !co_await actions.save()) co_return;  // stays, still modified
  }
  actions.go_home();
}

}  // namespace knockrow::gui
