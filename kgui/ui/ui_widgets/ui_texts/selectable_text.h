#pragma once

// SelectableText: what a container that selects across several texts (a select region) needs of each text: hit
// testing, caret rectangles, setting the selection and collecting the selected text. `UiWidget::as_selectable_text`
// answers it for the widgets that have one.
//
//   if (SelectableText* t = child.as_selectable_text(); t && t->is_selectable()) {
//     if (auto range = t->select_at_point(meta, point, /*word=*/true)) ...   // the word under the point, selected
//   }
//
// Offsets are byte offsets into the text; points and rectangles are logical window coordinates. Main thread.

#include <cstdint>
#include <optional>
#include <utility>

#include "kgui/text/i_text_edit/i_text_edit.h"
#include "kgui/ui/ui_context/ui_context_meta.h"
#include "kgui/ui/ui_widget/ui_layout.h"

namespace kgui {

class SelectableText {
 public:
  virtual ~SelectableText() = default;

  virtual bool is_selectable() const = 0;
  virtual uint32_t text_len() const = 0;
  virtual uint32_t index_at_point(const UiContextMeta& meta, Offset p) const = 0;
  virtual Rect caret_rect(uint32_t index, const UiContextMeta& meta) const = 0;
  // (anchor, end) selects between them; none clears the selection.
  virtual void set_selection(std::optional<std::pair<uint32_t, uint32_t>> selection, const UiContextMeta& meta) = 0;
  // The text between two offsets (taken back to character starts, beyond the text meaning its end, in either
  // order), pushed to `sink` as one piece.
  virtual void collect_text(uint32_t start, uint32_t end, SelectTextSink& sink) const = 0;

  // Selects the word (or, `word` false, the paragraph between line separators) under `p` and answers its range;
  // none, and nothing selected, when that unit is empty.
  std::optional<TextRange> select_at_point(const UiContextMeta& meta, Offset p, bool word);
};

}  // namespace kgui
