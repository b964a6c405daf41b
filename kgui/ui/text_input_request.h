#pragma once

// TextInputRequest: a platform input method's request to edit a text field's line directly (widget event kind
// 20), the marked-text protocol: the composing text is put into the line itself, just before the caret, and
// replaced as the composition changes.
//
//   auto req = std::make_shared<TextInputRequest>(TextInputRequest{
//       .kind = TextInputRequest::Kind::SetMarked, .ver = 7, .text = "か", .snapshot = what_the_platform_saw});
//   node_event(WidgetEventItem::make<WidgetEventKind::TextInputRequest>(req));
//
// Every request except Insert and DeleteBackward carries the snapshot of the input context the platform
// believes in (the text of a window ending at the caret, the byte where that window starts, the marked length);
// a field answers a request whose snapshot no longer matches its own by changing nothing.

#include <cstdint>
#include <string>

namespace kgui {

struct TextInputSnapshot {
  std::string text;
  uint32_t start = 0;
  uint32_t marked_len = 0;
};

struct TextInputRequest {
  enum class Kind : uint8_t {
    Insert = 0,          // `text` at the caret (leading control characters are commands)
    Replace = 1,         // the line bytes [start + a, start + b) with `text`
    SetMarked = 2,       // the current marked text with `text`, which stays marked
    Unmark = 3,          // keep the marked text as ordinary text
    DeleteBackward = 4,  // one grapheme before the caret
  };
  Kind kind = Kind::Insert;
  uint32_t ver = 0;
  std::string text;
  uint32_t a = 0, b = 0;
  TextInputSnapshot snapshot;
};

}  // namespace kgui
