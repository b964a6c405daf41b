/*
 * Turns the editing core's change and caret notifications into tagged strings in the call list.
 */
#include "kgui/testing/recording_text_field.h"

namespace kgui::testing {

void RecordingField::notify_change(TextChangeOrigin origin) {
  if (!recording) return;
  // Needs state to be set while recording; new_text, when present, wins over ed.text.
  const std::string& text = state->new_text ? *state->new_text : state->ed.text;
  record((origin == TextChangeOrigin::Outside ? "outside:" : "user:") + text);
}

void RecordingField::sync_text_before_caret(std::string_view before, uint32_t marked) {
  if (recording) record("before:" + std::string(before) + "|" + std::to_string(marked));
}

}  // namespace kgui::testing
