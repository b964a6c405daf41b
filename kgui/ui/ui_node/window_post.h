#pragma once

// Reaching the window that holds a node from any thread.
//
//   kgui::post_to_node_window(node, [](UiContextMeta* meta) { if (meta) ... });   // main thread, window's context
//   auto cell = kgui::resolve_text_on_window(node, LcText{37, {}});
//   std::optional<std::string> text = co_await kgui::TextResultWait(cell);        // none: no window
//
// The window is named by the identity of the node's root (AppEvent 2, RunOnContext); a node that is not in a
// window by the time the event runs, or an event dropped unrun, gives the closure nothing and the cell none.
//
// Locks: the cell's fields are guarded by its TinyLock; the waiter is woken after release.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kgui/app_event/app_event.h"
#include "kgui/ui/ui_node/ui_node.h"
#include "kgui/ui/ui_str.h"
#include "klib/sync/locks/tiny_lock.h"
#include "klib/task/poll.h"

namespace kgui {

// Posts `f` to run with the context meta of the window whose root is `node`'s root.
void post_to_node_window(const UiNode& node, std::move_only_function<void(UiContextMeta*)> f);

class TextResultCell {
 public:
  // The first result counts; later ones are ignored.
  void set(std::optional<std::string> text);
  bool done() const;
  klib::Poll<std::optional<std::string>> poll(const klib::Waker& w);

 private:
  struct Fields {
    bool done = false;
    std::optional<std::string> text;
    std::optional<klib::Waker> waker;
  };
  mutable klib::TinyLock<Fields> fields_;
};

class TextResultWait {
 public:
  explicit TextResultWait(std::shared_ptr<TextResultCell> cell) : cell_(std::move(cell)) {}
  klib::Poll<std::optional<std::string>> poll(const klib::Waker& w) { return cell_->poll(w); }

 private:
  std::shared_ptr<TextResultCell> cell_;
};

// Makes a text with the context of `node`'s window, on the main thread; returns the cell at once.
std::shared_ptr<TextResultCell> text_on_window(const UiNode& node,
                                               std::move_only_function<std::string(const UiContextMeta&)> make);
// Resolves `text` in the language of `node`'s window, on the main thread; returns the cell at once.
std::shared_ptr<TextResultCell> resolve_text_on_window(const UiNode& node, UiStr text);

}  // namespace kgui
