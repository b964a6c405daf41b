#include "kgui/testing/window_events.h"

#include "kgui/app/event_loop.h"
#include "kgui/ui/ui_widget/node_placement.h"

namespace kgui::testing {

void inject(TestTree& tree, kshell::WindowEvent event) {
  WindowInput& input = window_input(*tree.window);
  if (!input.native_stand_in) {
    input.native_stand_in = NativeWindowAnswers{.key_window = true, .scale = tree.ctx().meta.window_scale};
  }
  kshell::ActiveEventLoop loop;
  handle_window_event(tree.app, loop, tree.window->window_id, std::move(event));
}

void set_native(TestTree& tree, NativeWindowAnswers answers) { window_input(*tree.window).native_stand_in = answers; }

void click_at(TestTree& tree, PointF at) {
  const float scale = tree.ctx().meta.scale;
  inject(tree, kshell::wev::CursorMoved{at.x * scale, at.y * scale});
  inject(tree, kshell::wev::MouseInput{.pressed = true, .button = 1});
  inject(tree, kshell::wev::MouseInput{.pressed = false, .button = 1});
  // Handling one round may start the next: a gesture asks for focus, the status pass grants it, and the focus
  // event runs the button's click, which may post again.
  for (int round = 0; round < 16; ++round) {
    const size_t delivered = tree.deliver();
    tree.status_pass();
    if (delivered == 0 && round > 0) break;
  }
}

std::optional<PointF> placed_middle(const UiNode& node, const UiContextData& ctx) {
  const NodePlacement placed = node_placement(node, ctx);
  auto empty = [](const Rect& r) { return r.right <= r.left || r.bottom <= r.top; };
  // A node that takes no input has no hit rectangle: its drawn one then.
  const Rect& r = empty(placed.rect.reactive) ? placed.rect.visible : placed.rect.reactive;
  if (!placed.age || empty(r)) return std::nullopt;
  return PointF{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

bool click_middle(TestTree& tree, const UiNode& node) {
  const std::optional<PointF> at = placed_middle(node, tree.ctx());
  if (!at) return false;
  click_at(tree, *at);
  return true;
}

std::optional<bool> press_reaches(const UiNode& node, const UiContextData& ctx) {
  const std::optional<PointF> at = placed_middle(node, ctx);
  if (!at) return std::nullopt;
  return ctx.hit_test(at->x, at->y, UiNodeInterest::GESTURES) == node;
}

}  // namespace kgui::testing
