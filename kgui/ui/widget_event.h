#pragma once

// Widget events: what `UiWidget::on_event` receives and answers.
//
//   auto item = WidgetEventItem::make<16>(true);             // kind 16, focus gained
//   BoxedWidgetEvent ev{std::move(item), node.id(), now_us};  // with a target and a time stamp
//   WidgetEventControl r = widget.on_event(std::move(ev), ancestors, ctx);
//   if (r.code == 0) ev = std::move(*r.event);                // handed back: delivery goes on
//
// Kinds 4 to 25 and a default kind. Each kind is selected by one interest bit of the node (`interest_of`) and
// bubbles or not (`bubbles`). Payloads that share data (paths, key events, requests) hold counted references,
// so copying an event raises counts; owned texts are copied.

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

// Kinds 9 and 10: the window's shared list of dragged paths and the point.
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

// Kind 21: a request from a descendant (0 reveal `rect`, 1 a boxed message).
struct NodeRequest {
  uint32_t kind = 0;
  Rect rect;
  std::shared_ptr<const void> message;
};

struct NoPayload {};

// One alternative per kind: the kind number is part of the type.
template <int K, class T>
struct EventKind {
  T value;
};

inline constexpr int kDefaultEventKind = 26;

class WidgetEventItem {
 public:
  using Variant = std::variant<EventKind<4, Offset>, EventKind<5, Offset>, EventKind<6, Offset>,
                               EventKind<7, Magnify>, EventKind<8, PlainPayload>, EventKind<9, FileHover>,
                               EventKind<10, FileHover>, EventKind<11, NoPayload>, EventKind<12, uint8_t>,
                               EventKind<13, GestureEvent>, EventKind<14, PlainPayload>,
                               EventKind<15, std::shared_ptr<const KeyboardEvent>>, EventKind<16, bool>,
                               EventKind<17, NoPayload>, EventKind<18, std::string>, EventKind<19, Preedit>,
                               EventKind<20, std::shared_ptr<const TextInputRequest>>,
                               EventKind<21, NodeRequest>, EventKind<22, NoPayload>, EventKind<23, uint8_t>,
                               EventKind<24, uint8_t>, EventKind<25, std::optional<Rect>>,
                               EventKind<kDefaultEventKind, PlainPayload>>;

  template <int K, class T = std::variant_alternative_t<(K == kDefaultEventKind ? 22 : K - 4), Variant>>
  static WidgetEventItem make(decltype(T::value) value = {}) {
    return WidgetEventItem(T{std::move(value)});
  }

  // 4 to 25, or kDefaultEventKind.
  int kind() const { return v.index() == 22 ? kDefaultEventKind : static_cast<int>(v.index()) + 4; }

  // The payload of kind K, or null for another kind.
  template <int K>
  auto* get() {
    using T = std::variant_alternative_t<(K == kDefaultEventKind ? 22 : K - 4), Variant>;
    T* alt = std::get_if<T>(&v);
    return alt ? &alt->value : nullptr;
  }

  Variant v;

 private:
  template <class T>
  explicit WidgetEventItem(T alt) : v(std::move(alt)) {}
};

// The interest bit a node must have to receive `kind`.
uint16_t interest_of(int kind);
// Whether `kind` goes on to ancestors after a handler answers code 0 (bit kind - 4 of 0x23BEF).
bool bubbles(int kind);

// An event as it travels between handlers.
struct BoxedWidgetEvent {
  WidgetEventItem item;
  std::optional<NodeIdentity> target;  // filled by a targeted delivery
  uint64_t time_us = 0;          // UI clock
};

// A handler's answer.
struct WidgetEventControl {
  // 0 continue (bubbling kinds go on), 1 stop, 2 stop and return the event to the starter, 3 stop (an
  // activation), 4 stop and capture the pointer for `node`, 5 continue and bubble whatever the kind, 6 continue;
  // a targeted delivery stops at the target, so a point delivery goes on to the node underneath.
  uint8_t code = 0;
  std::optional<BoxedWidgetEvent> event;  // codes 0, 2, 5 and 6
  UiNode node;                            // code 4

  static WidgetEventControl proceed(BoxedWidgetEvent e) { return {0, std::move(e), {}}; }
  static WidgetEventControl stop() { return {1, {}, {}}; }
  static WidgetEventControl give_back(BoxedWidgetEvent e) { return {2, std::move(e), {}}; }
  static WidgetEventControl activated() { return {3, {}, {}}; }
  static WidgetEventControl capture(UiNode n) { return {4, {}, std::move(n)}; }
  static WidgetEventControl bubble(BoxedWidgetEvent e) { return {5, std::move(e), {}}; }
  static WidgetEventControl pass_through(BoxedWidgetEvent e) { return {6, std::move(e), {}}; }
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
