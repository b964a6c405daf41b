/*
 * Keeps the history as one line of entries cut by a cursor: applied ones below it, undone ones
 * from it upward.
 */
#include "games/knockrow/gui/widgets/scene_layout_editor/edit_history.h"

namespace knockrow::gui {

void EditHistory::push(EditEntry entry) {
  // With 5 entries and the cursor at 3, entries 3 and 4 go.
  entries_.resize(std::min(cursor_, entries_.size()));
  entries_.push_back(std::move(entry));
  cursor_ = entries_.size();
  trim();
}

void EditHistory::trim() {
  while (entries_.size() > limit_) {
    entries_.pop_front();
    if (cursor_ > 0) --cursor_;
  }
}

std::optional<EditEntry> EditHistory::step_back() {
  if (cursor_ == 0) return std::nullopt;
  --cursor_;
  return entries_[cursor_];
}

std::optional<EditEntry> EditHistory::step_forward() {
  if (cursor_ >= entries_.size()) return std::nullopt;
  return entries_[cursor_++];
}

}  // namespace knockrow::gui
