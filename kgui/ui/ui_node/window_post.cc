/*
 * Carries work to the window that holds a node and brings a text back through a shared cell.
 * `resolve_text_on_window` wraps its text in a maker for `text_on_window`, which posts a closure
 * through `post_to_node_window` and returns the cell at once. The closure owns a share that sets
 * the cell to none if it is destroyed unrun, so a waiter gets an answer either way.
 */
#include "kgui/ui/ui_node/window_post.h"

#include <utility>

#include "kgui/app_event/post_app_event.h"

namespace kgui {
namespace {

// The closure's share of a text cell: none when dropped before it resolved.
class TextShare {
 public:
  explicit TextShare(std::shared_ptr<TextResultCell> cell) : cell_(std::move(cell)) {}
  // Moving leaves the source's pointer null, so a moved-from share does not set the cell when it
  // is destroyed.
  TextShare(TextShare&&) noexcept = default;
  TextShare& operator=(TextShare&&) = delete;
  ~TextShare() {
    if (cell_) cell_->set(std::nullopt);
  }
  // Empties the share first, so the destructor will not set the cell again. It may be called once
  // per share, as a second call would go through a null pointer.
  void set(std::optional<std::string> text) { std::exchange(cell_, nullptr)->set(std::move(text)); }

 private:
  std::shared_ptr<TextResultCell> cell_;
};

}  // namespace

void post_to_node_window(const UiNode& node, std::move_only_function<void(UiContextMeta*)> f) {
  // The root is read now, at posting, not when the event runs.
  post_app_event(ev::RunOnContext{node.root(), std::move(f)});
}

void TextResultCell::set(std::optional<std::string> text) {
  std::optional<klib::Waker> waker;
  {
    auto f = fields_.lock();
    if (f->done) return;
    f->done = true;
    f->text = std::move(text);
    waker = std::exchange(f->waker, std::nullopt);
  }
  // Woken with the lock released, so a waiter that polls straight from the wake can take it.
  if (waker) std::move(*waker).wake();
}

bool TextResultCell::done() const { return fields_.lock()->done; }

klib::Poll<std::optional<std::string>> TextResultCell::poll(const klib::Waker& w) {
  auto f = fields_.lock();
  // Moves the text out, so only the first ready poll receives it.
  if (f->done) return std::move(f->text);
  f->waker = w;
  return klib::pending;
}

std::shared_ptr<TextResultCell> text_on_window(const UiNode& node,
                                               std::move_only_function<std::string(const UiContextMeta&)> make) {
  auto cell = std::make_shared<TextResultCell>();
  post_to_node_window(node, [share = TextShare(cell), make = std::move(make)](UiContextMeta* meta) mutable {
    if (!meta) {
      share.set(std::nullopt);
      return;
    }
    share.set(make(*meta));
  });
  return cell;
}

std::shared_ptr<TextResultCell> resolve_text_on_window(const UiNode& node, UiStr text) {
  return text_on_window(
      node, [text = std::move(text)](const UiContextMeta& meta) { return std::string(text.resolve(meta).text()); });
}

}  // namespace kgui
