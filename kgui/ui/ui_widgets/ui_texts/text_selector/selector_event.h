#pragma once

// What a text selector's parts tell the selector's owner, and the binding through which an owner (a text, a text
// field, a select region) supplies its options and applies those events.
//
//   struct MyTys final : TextSelectorTys {
//     std::vector<SelectorOptionSpec> default_options() const override { return {{0, 44}}; }   // "Copy"
//     void on_selector_event(const SelectorEvent& e, UiWidgetAncestors& a, UiContext& c) const override;
//   };
//
// The selector keeps a reference to its binding for its lifetime: bindings are stateless statics.

#include <cstdint>
#include <vector>

#include "kgui/ui/ui_widget/ui_layout.h"

namespace kgui {

class UiContext;
class UiWidgetAncestors;

struct SelectorEvent {
  enum class Kind : uint8_t {
    HandlesMoved = 0,  // start: the first handle's point, end: the second's (not ordered)
    OptionChosen = 1,  // key: the chosen option's key
    Dismiss = 2,       // a tap on the selector outside its bar and handles
  };
  Kind kind = Kind::Dismiss;
  Offset start, end;
  uint8_t key = 0;
  friend bool operator==(const SelectorEvent&, const SelectorEvent&) = default;
};

// One option of the bar: its key (0 for owners whose options have none) and its toolkit text id.
struct SelectorOptionSpec {
  uint8_t key = 0;
  uint32_t text_id = 0;
};

class TextSelectorTys {
 public:
  virtual ~TextSelectorTys() = default;
  // The bar's options, in display order.
  virtual std::vector<SelectorOptionSpec> default_options() const = 0;
  // Finds the owner among `ancestors` (the sender's) and applies the event to it.
  virtual void on_selector_event(const SelectorEvent& event, UiWidgetAncestors& ancestors, UiContext& ctx) const = 0;
};

}  // namespace kgui
