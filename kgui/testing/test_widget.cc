/*
 * Provides a scriptable widget for tree tests, which answers from its own fields and logs
 * attaches, updates, events and animation frames. Children made by add share their parent's log,
 * so one list shows the order of calls across the subtree. record appends the entry first and then
 * runs on_call, so the hook finds its own call already logged.
 */
#include "kgui/testing/test_widget.h"

#include <algorithm>

#include <fmt/format.h>

namespace kgui::testing {

TestWidget::TestWidget(std::string name, std::shared_ptr<CallLog> log) : name(std::move(name)), log(std::move(log)) {}

TestWidget& TestWidget::add(std::string child_name) {
  kids.items.push_back(UiWidgetBox::make<TestWidget>(std::move(child_name), log));
  node.mark_dirty(true);
  return child(kids.items.size() - 1);
}

// Child i has to be a TestWidget, since the downcast's result is dereferenced directly; place also
// copes with other widgets.
TestWidget& TestWidget::child(size_t i) { return *kids.get_mut(i).as_any().downcast<TestWidget>(); }

// Later children move down by one: after remove(0) the former child(1) is child(0).
void TestWidget::remove(size_t i) {
  kids.items.erase(kids.items.begin() + static_cast<ptrdiff_t>(i));
  node.mark_dirty(true);
}

TestWidget::Answer TestWidget::answer_code(WidgetEventCode code) {
  return [code](TestWidget& self, BoxedWidgetEvent event) {
    switch (code) {
      // These codes hand the event back along with the answer. Capture carries the widget's node
      // instead, and the remaining codes travel alone.
      case WidgetEventCode::Proceed:
      case WidgetEventCode::GiveBack:
      case WidgetEventCode::Bubble:
      case WidgetEventCode::PassThrough: return WidgetEventControl(code, std::move(event));
      case WidgetEventCode::Capture: return WidgetEventControl::capture(self.node);
      default: return WidgetEventControl(code);
    }
  };
}

std::string TestWidget::debug() const { return fmt::format("TestWidget {{ name: {}, kids: {} }}", name, kids.debug()); }

void TestWidget::record(const std::string& what) {
  log->push_back(name + ":" + what);
  if (on_call) on_call(*this);
}

void TestWidget::on_attached(UiContext&) {
  ++attached;
  record("attached");
}

// Provides the value in every phase, as the phase is ignored; with provides unset the context is
// left as it came.
void TestWidget::apply_context(UiContextMeta& meta, ContextPhase) {
  if (provides) meta.provide(TestValue{*provides});
}

void TestWidget::prepare(UiContextData& ctx) {
  const TestValue* v = ctx.meta.find<TestValue>();
  // A context without a TestValue clears seen, so no value from an earlier pass lingers.
  seen = v ? std::optional<int>(v->value) : std::nullopt;
  kids.prepare_all(ctx);
}

UiLayoutInfo TestWidget::measure(UiLayoutInfo limits, UiContextMeta& meta) {
  // The children's results are dropped; only size and the limits count, so a size of 50 under a
  // limit of 30 gives 30.
  for (size_t i = 0; i < kids.len(); ++i) visit_child_measure(kids.get_mut(i), limits, meta);
  return UiLayoutInfo{limits.pos, std::min(size.x, limits.width), std::min(size.y, limits.height)};
}

void TestWidget::place(const UiWidgetRect& place, UiContextData& ctx) {
  place_self(place, ctx);
  for (size_t i = 0; i < kids.len(); ++i) {
    UiWidget& w = kids.get_mut(i);
    // A TestWidget goes to its own rectangle; any other widget gets this one's placement.
    TestWidget* c = w.as_any().downcast<TestWidget>();
    visit_child_place(w, c ? UiWidgetRect{c->rect, c->rect} : place, ctx);
  }
}

void TestWidget::on_update(UiWidgetAncestors&, UiContext&) {
  ++updates;
  record("update");
}

namespace {

// The kind as the call log writes it.
std::string_view kind_name(WidgetEventKind kind) {
  // Indexed by WidgetEventItem::index_of, so the names have to keep that order.
  static constexpr std::string_view kNames[] = {
      "PointerMove",     "Scroll",      "ScrollEnd",        "Magnify",     "Pinch",   "FileHover",      "FileDrop",
      "FileHoverCancel", "HoverChange", "Gesture",          "Plain",       "Key",     "Focus",          "FocusRelease",
      "TextInput",       "Preedit",     "TextInputRequest", "NodeRequest", "Resized", "WindowActivity", "WindowState",
      "ObscuredArea",    "RawTouch"};
  return kNames[WidgetEventItem::index_of(kind)];
}

}  // namespace

WidgetEventControl TestWidget::on_event(BoxedWidgetEvent event, UiWidgetAncestors&, UiContext&) {
  // Stored without a move, because record still reads the event's kind and answer then takes the
  // event over.
  events.push_back(event);
  record(fmt::format("event {}", kind_name(event.item.kind())));
  return answer(*this, std::move(event));
}

void TestWidget::on_animation_frame(uint64_t now_us, UiWidgetAncestors&, UiContext&) {
  frames.push_back(now_us);
  record(fmt::format("frame {}", now_us));
}

}  // namespace kgui::testing
