#pragma once

// The editing core of the single-line text field: its editing state (`EdState`) and the operations on it
// (`TextEdCommon`): placing and moving the caret, scrolling the line so the caret stays visible, typing and
// pasting (line breaks dropped), deleting, selecting, the clipboard, undo and redo, and taking over a text set
// from outside. Every text change goes through the history and reshapes the line.
//
//   EdState s(TextLine("", font, font_size * scale));
//   TextEdCommon ed{s, field};               // field: the TextEdField that owns `s`
//   ed.insert_text("hello", ctx);            // recorded, reshaped, caret after it, owner notified
//   ed.select_to(false, 0, 5, ctx);
//   ed.cut_selection(ctx);                   // on the clipboard, removed as one undo step
//   ed.undo(ctx);
//
// The field supplies its geometry and the steps that are its own (change notifications, the highlight
// segments, the platform text-input state) through `TextEdField`. Lengths are logical units unless named
// device pixels; the line is shaped in device pixels (font size x scale). Main thread, during the field's event
// handling and preparation; the clipboard read is the only wait (on the clipboard's lock, for the read alone).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kgui/clipboard/clipboard.h"
#include "kgui/text/text_edit_history/text_edit_history.h"
#include "kgui/text/text_line/text_line.h"
#include "kgui/ui/ui_context/ui_context_data.h"
#include "kgui/ui/ui_node/ui_node.h"
#include "kgui/ui/ui_widget/ui_layout.h"

namespace kgui {

// `EdState::st` bits.
inline constexpr uint8_t kEdFocused = 0x01;
inline constexpr uint8_t kEdCaretShown = 0x04;  // the caret's visible blink phase
inline constexpr uint8_t kEdTextSet = 0x08;     // a text from outside was taken over

struct FieldPadding {
  float top = 5, right = 5, bottom = 5, left = 5;
};

// Where a text change came from, as the owner's change callback hears it.
enum class TextChangeOrigin : uint8_t { User = 0, Outside = 1 };

struct EdState {
  uint8_t st = 0;
  uint32_t marked_len = 0;  // bytes an input method is composing at the caret
  float trans_p = 0;        // horizontal scroll of the line; positive moves the text left
  float caret_pos = 0;      // the caret's x in the line
  uint32_t caret = 0;
  std::optional<uint32_t> selection;        // the anchor; the selection runs between it and `caret`
  std::vector<Rect> selections;             // highlight segments, kept by the field
  uint64_t caret_ensure_visible_until = 0;  // UI clock, µs
  uint64_t caret_switch = 0;                // UI clock, µs: the next blink
  Rect caret_rect;                          // window coordinates, as last laid out
  TextLine ed;
  std::optional<std::string> new_text;  // set from outside, not yet taken over
  TextEditHistory his;

  explicit EdState(TextLine line) : ed(std::move(line)) {}
};

// What the editing core needs of the field that owns the state.
class TextEdField {
 public:
  virtual ~TextEdField() = default;

  virtual const UiNode& node() const = 0;
  // The field's placed rectangle in window coordinates.
  virtual Rect placed_rect() const = 0;
  virtual FieldPadding padding() const = 0;
  virtual float font_size() const = 0;
  virtual float line_height_ratio() const = 0;
  virtual bool clear_button_shown() const = 0;
  // Shows the touch selection's handles (and the options bar) at the selection's ends: bars over the line box
  // at the anchor and at the caret, window coordinates.
  virtual void show_handles(Rect anchor_end, Rect caret_end) = 0;
  // Hides them: the selection ended. Nothing when they are not shown.
  virtual void hide_handles() = 0;

  // The owner's change callbacks with the field's text (the pending outside text while one is held).
  virtual void notify_change(TextChangeOrigin origin) = 0;
  // A user edit: the field is marked dirty and the owner hears of it.
  virtual void notify_edit() = 0;
  // Hands the caret's rectangle to the platform's input method.
  virtual void sync_ime_cursor_rect(UiContext& ctx) = 0;
  // Recomputes the highlight segments between the anchor and the caret.
  virtual void update_selection_rects(UiContext& ctx) = 0;
  // Keeps the platform's text input in step: the text before the caret and the composed length.
  virtual void sync_text_before_caret(std::string_view before, uint32_t marked_len) = 0;
};

struct TextEdCommon {
  EdState& s;
  TextEdField& f;

  // The field's rectangle inset by its padding.
  Rect content_rect() const;
  // The part of the content rectangle the line shows in: left of the clear button, 2 units apart, while the
  // button is shown. The line is scrolled and drawn within it, so no text runs under the button.
  Rect line_rect(float scale) const;
  // Asks for focus when the field's node lacks it; a field that believed it had focus without it drops that.
  void ensure_focus();
  // The caret at the line position under x (field's window coordinates), or where it is; ends the selection.
  void move_caret_to_x(std::optional<float> x, UiContext& ctx);
  void set_caret(uint32_t pos, UiContext& ctx);
  // Caret rectangle and horizontal scroll; tells the platform where the caret is while focused.
  void layout_caret(UiContext& ctx);
  // Types or pastes `text` (line breaks dropped) over the selection or at the caret.
  void insert_text(std::string_view text, UiContext& ctx);
  // Deletes between the caret and `pos`.
  void delete_to(uint32_t pos, UiContext& ctx);
  // A DeleteForward or DeleteBackward command: the selection if there is one, else a grapheme or a word.
  void delete_step(bool forward, bool by_word, UiContext& ctx);
  // Removes the whole text as one step.
  void delete_all(UiContext& ctx);
  void select_to(bool show_handles, uint32_t anchor, uint32_t caret, UiContext& ctx);
  // Hands the field the bars at both ends of the selection for its handles (there must be a selection).
  void place_handles(const UiContext& ctx);
  void select_all(UiContext& ctx);
  // Puts the selection on the clipboard; false without a selection or when the clipboard refused it.
  bool copy_selection();
  void cut_selection(UiContext& ctx);
  void paste(UiContext& ctx);
  void undo(UiContext& ctx);
  void redo(UiContext& ctx);
  // Takes over `new_text`: recorded as one undoable step, the line rebuilt, the caret at its end.
  void apply_new_text();
  // The parts of apply_new_text: the recording, which answers the text to build the line from, and the
  // state after a text was set (run before and after the line changes).
  std::optional<std::string> take_new_text();
  void after_text_set();

 private:
  float scale(const UiContext& ctx) const { return ctx.meta.scale; }
  void end_selection();
  void record_delete(uint32_t start, uint32_t end);
};

// A field's clear button: a square of 0.9 x the content height, centred half that height left of the content's
// right edge, on whole device pixels.
Rect clear_button_square(Rect content, float scale);

// Copies the request's text with the clipboard's feedback (the "copied" toast, or the failure reported for the
// request's node). On the main thread the write happens now; from another thread, or without a usable clipboard,
// it goes through `Clipboard::connect`. False when the clipboard cannot be used or refused the write.
bool copy_to_clipboard(ClipboardRequest request);

// The clipboard's text, read on the main thread: none when there is nothing to paste or the read failed (the
// failure reported for `node`).
std::optional<std::string> paste_from_clipboard(const UiNode& node);

}  // namespace kgui
