#pragma once

// Widget events: what `UiWidget::on_event` receives and answers.
//
//   auto item = WidgetEventItem::make<WidgetEventKind::Focus>(true);  // focus gained
//   BoxedWidgetEvent ev{std::move(item), node.id(), now_us};           // with a target and a time stamp
//   WidgetEventControl r = widget.on_event(std::move(ev), ancestors, ctx);
//   if (r.code == WidgetEventCode::Proceed) ev = std::move(*r.event);  // handed back: delivery goes on
//
// Kinds 4 to 25 and a default kind (`RawTouch`). Each kind is selected by one interest bit of the node (`interest_of`)
// and bubbles or not (`bubbles`). Payloads that share data (paths, key events, requests) hold counted references, so
// copying an event raises counts; owned texts are copied.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kgui/ui/ui_node/ui_node.h"
#include "kgui/ui/ui_widget/ui_layout.h"

namespace kgui {

class UiWidget;
struct RecognizedGesture;
struct KeyboardEvent;
struct TextInputRequest;

// The plain payloads whose fields their producers fix (pointer dispatch, touch classification).
struct PlainPayload {
  uint32_t form = 0;
  std::array<float, 4> values{};
  uint64_t extra = 0;
};

struct Magnify {
  float delta = 0;
  uint8_t phase = 0;
};

// `FileHover` and `FileDrop`: the window's shared list of dragged paths and the point.
struct FileHover {
  std::shared_ptr<const std::vector<std::string>> paths;
  Offset point;
};

struct GestureEvent {
  std::shared_ptr<const RecognizedGesture> gesture;
  uint8_t flag = 0;
};

struct Preedit {
  std::string text;
  uint64_t cursor_start = 0;
  uint64_t cursor_end = 0;
};

// `NodeRequest`: a request from a descendant.
struct NodeRequest {
  static constexpr uint32_t kReveal = 0;   // bring `rect` into view
  static constexpr uint32_t kMessage = 1;  // hand `message` to the widget that understands it
  uint32_t kind = kReveal;
  Rect rect;
  std::shared_ptr<const void> message;
};

struct NoPayload {};

// The kinds of widget event. The numbers are fixed: the interest and bubbling tables are indexed by them.
enum class WidgetEventKind : uint8_t {
  PointerMove = 4,        // the pointer position
  Scroll = 5,             // wheel amounts, logical units
  ScrollEnd = 6,          // a touch scroll's end, with its velocity
  Magnify = 7,            // a trackpad magnification step
  Pinch = 8,              // a pinch of touches, to the node it targets
  FileHover = 9,          // dragged files over the node
  FileDrop = 10,          // files dropped on the node
  FileHoverCancel = 11,   // the dragged files left
  HoverChange = 12,       // 1 the pointer left the node, 0 it entered it
  Gesture = 13,           // a recognised gesture
  Plain = 14,             // a plain value nobody sends today
  Key = 15,               // key input to the focused path
  Focus = 16,             // true focus gained, false lost
  FocusRelease = 17,      // the focused node was released
  TextInput = 18,         // committed text
  Preedit = 19,           // marked text of the input method
  TextInputRequest = 20,  // the input method asks the focused widget
  NodeRequest = 21,       // a descendant asks an enclosing widget
  Resized = 22,           // broadcast after the window was resized
  WindowActivity = 23,    // broadcast of the window's pending activity flags
  WindowState = 24,       // broadcast when a window state flag changes (1 maximised)
  ObscuredArea = 25,      // broadcast when the obscured area is set or cleared
  RawTouch = 26,          // the default kind: a raw touch for a widget that asked for raw touches
};

// One alternative per kind: the kind is part of the type.
template <WidgetEventKind K, class T>
struct EventKind {
  T value;
};

class WidgetEventItem {
  using K = WidgetEventKind;

 public:
  using Variant = std::variant<
      EventKind<K::PointerMove, Offset>, EventKind<K::Scroll, Offset>, EventKind<K::ScrollEnd, Offset>,
      EventKind<K::Magnify, Magnify>, EventKind<K::Pinch, PlainPayload>, EventKind<K::FileHover, FileHover>,
      EventKind<K::FileDrop, FileHover>, EventKind<K::FileHoverCancel, NoPayload>, EventKind<K::HoverChange, uint8_t>,
      EventKind<K::Gesture, GestureEvent>, EventKind<K::Plain, PlainPayload>,
      EventKind<K::Key, std::shared_ptr<const KeyboardEvent>>, EventKind<K::Focus, bool>,
      EventKind<K::FocusRelease, NoPayload>, EventKind<K::TextInput, std::string>, EventKind<K::Preedit, Preedit>,
      EventKind<K::TextInputRequest, std::shared_ptr<const TextInputRequest>>, EventKind<K::NodeRequest, NodeRequest>,
      EventKind<K::Resized, NoPayload>, EventKind<K::WindowActivity, uint8_t>, EventKind<K::WindowState, uint8_t>,
      EventKind<K::ObscuredArea, std::optional<Rect>>, EventKind<K::RawTouch, PlainPayload>>;

  // The variant index of a kind: the kinds are numbered from 4 without a gap.
  static constexpr size_t index_of(K kind) { return static_cast<size_t>(kind) - 4; }
  template <K Kind>
  using Alternative = std::variant_alternative_t<index_of(Kind), Variant>;

  template <K Kind, class T = Alternative<Kind>>
  static WidgetEventItem make(decltype(T::value) value = {}) {
    return WidgetEventItem(T{std::move(value)});
  }

  WidgetEventKind kind() const { return static_cast<K>(v.index() + 4); }

  // The payload of kind `Kind`, or null for another kind.
  template <K Kind>
  auto* get() {
    Alternative<Kind>* alt = std::get_if<Alternative<Kind>>(&v);
    return alt ? &alt->value : nullptr;
  }

  Variant v;

 private:
  template <class T>
  explicit WidgetEventItem(T alt) : v(std::move(alt)) {}
};

// The interest bit a node must have to receive `kind`.
uint16_t interest_of(WidgetEventKind kind);
// Whether `kind` goes on to ancestors after a handler answers `Proceed` (bit kind - 4 of 0x23BEF, the raw
// touch kind using bit 10).
bool bubbles(WidgetEventKind kind);

// An event as it travels between handlers.
struct BoxedWidgetEvent {
  WidgetEventItem item;
  std::optional<NodeIdentity> target;  // filled by a targeted delivery
  uint64_t time_us = 0;                // UI clock
};

// How a handler's answer steers the delivery.
enum class WidgetEventCode : uint8_t {
  Proceed = 0,      // continue with the event handed back; bubbling kinds go on
  Stop = 1,         // stop
  GiveBack = 2,     // stop and return the event to whoever started the delivery
  Activated = 3,    // stop: the handler acted on the event
  Capture = 4,      // stop and capture the pointer for `node`
  Bubble = 5,       // continue and bubble whatever the kind
  PassThrough = 6,  // continue; a targeted delivery stops at the target, so a point delivery goes on to the
                    // node underneath
};

// A handler's answer.
struct WidgetEventControl {
  using Code = WidgetEventCode;
  Code code = Code::Proceed;
  std::optional<BoxedWidgetEvent> event;  // Proceed, GiveBack, Bubble and PassThrough
  UiNode node;                            // Capture

  // Constructors, not braces: g++ clears a braced answer whole (over 100 bytes) before filling it in, and every
  // handler answers every event it gets.
  explicit WidgetEventControl(Code c) : code(c) {}
  WidgetEventControl(Code c, BoxedWidgetEvent&& e) : code(c), event(std::move(e)) {}
  explicit WidgetEventControl(UiNode captured) : code(Code::Capture), node(std::move(captured)) {}

  // The event is taken by reference and moved once, into the answer.
  static WidgetEventControl proceed(BoxedWidgetEvent&& e) { return WidgetEventControl(Code::Proceed, std::move(e)); }
  static WidgetEventControl stop() { return WidgetEventControl(Code::Stop); }
  static WidgetEventControl give_back(BoxedWidgetEvent&& e) { return WidgetEventControl(Code::GiveBack, std::move(e)); }
  static WidgetEventControl activated() { return WidgetEventControl(Code::Activated); }
  static WidgetEventControl capture(UiNode n) { return WidgetEventControl(std::move(n)); }
  static WidgetEventControl bubble(BoxedWidgetEvent&& e) { return WidgetEventControl(Code::Bubble, std::move(e)); }
  static WidgetEventControl pass_through(BoxedWidgetEvent&& e) {
    return WidgetEventControl(Code::PassThrough, std::move(e));
  }
};

// The ancestors handed to a handler: the delivery's widgets from the root down to the handler's parent, seen
// from the parent outwards, less those already consumed by `next`.
class UiWidgetAncestors {
 public:
  // Entries left.
  size_t len() const { return total() - consumed_; }
  // The i-th remaining ancestor counting from the parent; null past the root.
  UiWidget* get(size_t i) const { return i < len() ? &at(len() - 1 - i) : nullptr; }
  UiWidget* parent() const { return get(0); }
  // The nearest remaining ancestor, consumed.
  UiWidget* next() {
    UiWidget* w = parent();
    if (w) ++consumed_;
    return w;
  }

 protected:
  ~UiWidgetAncestors() = default;
  // Entries from the root (0) down.
  virtual size_t total() const = 0;
  virtual UiWidget& at(size_t from_root) const = 0;

 private:
  size_t consumed_ = 0;
};

// Ancestors over the first `count` entries of a container whose elements `Proj` maps to a widget: a walk
// stack or a path list.
template <class Container, class Proj>
class AncestorsOver final : public UiWidgetAncestors {
 public:
  AncestorsOver(const Container& entries, size_t count, Proj proj = {})
      : entries_(entries), count_(count), proj_(proj) {}

 protected:
  size_t total() const override { return count_; }
  UiWidget& at(size_t from_root) const override { return proj_(entries_[from_root]); }

 private:
  const Container& entries_;
  size_t count_;
  Proj proj_;
};

}  // namespace kgui
