#pragma once

// TestWidget: a widget that records what the toolkit calls on it, for the tests of the widget core and of
// every container and service built on it.
//
//   auto log = std::make_shared<kgui::testing::CallLog>();
//   kgui::testing::TestWidget root("root", log);
//   TestWidget& a = root.add("a");
//   a.node.add_interest(UiNodeInterest::KEYS);
//   a.answer = [](TestWidget&, BoxedWidgetEvent ev) { return WidgetEventControl::stop(); };
//   ... drive passes or deliveries ...
//   EXPECT_EQ(*log, (CallLog{"a:attached", "root:update"}));
//
// Log entries are "<name>:<call>": attached, update, event <kind>, frame <time>. `on_call` runs at the start
// of each of those hooks, so a test can change the tree from inside a handler.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kgui/ui/ui_widget/ui_widget.h"
#include "kgui/ui/ui_widget/ui_widget_list.h"

namespace kgui::testing {

using CallLog = std::vector<std::string>;

// The context value a TestWidget provides and records.
struct TestValue {
  int value = 0;
};

class TestWidget final : public UiWidget {
 public:
  using Answer = std::function<WidgetEventControl(TestWidget&, BoxedWidgetEvent)>;

  explicit TestWidget(std::string name, std::shared_ptr<CallLog> log = std::make_shared<CallLog>());
  TestWidget(TestWidget&&) = default;

  // Appends a child that shares this widget's log and marks this node's tree changed; returns the child.
  TestWidget& add(std::string child_name);
  // Child i; the widget must be a TestWidget.
  TestWidget& child(size_t i);
  // Removes child i (its node detaches) and marks this node's tree changed.
  void remove(size_t i);

  // An answer that returns `code`, handing the event back for the codes that carry one.
  static Answer answer_code(WidgetEventCode code);

  std::string name;
  std::shared_ptr<CallLog> log;
  UiNode node = UiNode::create();
  VecChildren<UiWidgetBox> kids;

  // Layout: the widget measures to `size` (capped by the limits) and places itself and its TestWidget children
  // at their own `rect`s (other children at its own placement).
  Offset size;
  Rect rect;
  // When set, apply_context provides this TestValue; prepare records the innermost TestValue it sees.
  std::optional<int> provides;
  std::optional<int> seen;

  Answer answer = answer_code(WidgetEventCode::Proceed);
  std::function<void(TestWidget&)> on_call;

  int attached = 0;
  int updates = 0;
  std::vector<BoxedWidgetEvent> events;
  std::vector<uint64_t> frames;

  std::string debug() const override;
  const UiNode& ui_node() const override { return node; }
  AnyRef as_any() override { return AnyRef::of(*this); }
  UiWidgetList& children() override { return kids; }
  void on_attached(UiContext& ctx) override;
  void apply_context(UiContextMeta& meta, ContextPhase phase) override;
  void prepare(UiContextData& ctx) override;
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override;
  void place(const UiWidgetRect& place, UiContextData& ctx) override;
  void on_update(UiWidgetAncestors& ancestors, UiContext& ctx) override;
  WidgetEventControl on_event(BoxedWidgetEvent event, UiWidgetAncestors& ancestors, UiContext& ctx) override;
  void on_animation_frame(uint64_t now_us, UiWidgetAncestors& ancestors, UiContext& ctx) override;

 private:
  void record(const std::string& what);
};

}  // namespace kgui::testing
