#pragma once

// The text field's side of its text selector (text_selector/): the binding that gives the selector the field's
// options ("Clear", "Copy", "Cut", "Paste", keys 0 to 3) and applies what the handles and the bar ask to the
// nearest TextField among the sender's ancestors (an UpdaterWidget around the field answers as the field).
//
//   TextSelector selector(TextSelectorProps{}, text_ed_selector_tys());   // what every TextField holds
//
// What the field does with an event: handles moved -> both points to indices on the line, ordered, selected
// with the handles kept when they differ from the selection; "Copy" -> the selection on the clipboard, the bar
// stays; "Clear", "Cut", "Paste" -> the edit, then the selector is hidden; a tap elsewhere -> hidden (the
// selection stays). The field's members doing this (show_handles, hide_handles, on_selector_event) are defined
// in the .cc beside this header. Main thread only.

#include "kgui/ui/ui_widgets/ui_texts/text_selector/selector_event.h"

namespace kgui {

// The options' keys.
enum class FieldSelectorOption : uint8_t { Clear = 0, Copy = 1, Cut = 2, Paste = 3 };

// The one binding of every text field's selector (stateless).
const TextSelectorTys& text_ed_selector_tys();

}  // namespace kgui
