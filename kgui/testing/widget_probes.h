#pragma once

// Small pieces for widget tests: FixedPlace, a box that lays out and places its child at a fixed rectangle
// whatever it is offered (a widget at a known spot under a TestWidget root); the gesture events such tests
// send; a search for the widgets of one type in a subtree; the largest colour-channel difference of two pixels;
// a colour blended over a pixel; an empty ancestor list for handlers called directly.
//
//   tree.root().kids.items.push_back(UiWidgetBox::make<FixedPlace>(FixedPlaceProps{Rect{100, 300, 140, 320}, w}));
//   tree.dispatch_at(tap_event(120, 310), 120, 310, UiNodeInterest::GESTURES);
//   std::vector<ButtonRaw<ButtonOnClick>*> buttons = widgets_of_type<ButtonRaw<ButtonOnClick>>(dialog);
//   EXPECT_LE(channel_diff(window.pixel(5, 5), expected), 2);

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kgpu/testing/gpu_fixture.h"

#include "kgui/app_event/recognized_gesture.h"
#include "kgui/ui/ui_widget/ui_widget_list.h"
#include "kgui/ui/ui_widgets/ui_boxs/single_child_box.h"

namespace kgui::testing {

struct FixedPlaceProps {
  Rect at;
  UiWidgetBox child;
};

class FixedPlace final : public SingleChildBox<FixedPlaceProps> {
 public:
  using SingleChildBox::SingleChildBox;
  std::string debug() const override { return "FixedPlace"; }
  AnyRef as_any() override { return AnyRef::of(*this); }
  void place(const UiWidgetRect&, UiContextData& ctx) override {
    const UiWidgetRect r{props.at, props.at};
    place_self(r, ctx);
    if (UiWidget* c = child()) {
      visit_child_layout(*c, props.at, ctx);
      visit_child_place(*c, r, ctx);
    }
  }
};

inline BoxedWidgetEvent gesture_event(GestureKind kind) {
  return BoxedWidgetEvent{WidgetEventItem::make<WidgetEventKind::Gesture>(
      GestureEvent{std::make_shared<RecognizedGesture>(RecognizedGesture{std::move(kind)})})};
}
inline BoxedWidgetEvent tap_event(float x, float y) { return gesture_event(gesture::Tap{{x, y}}); }

// Every widget of type T in the subtree of `root` (itself included), in child order, depth first.
template <class T>
std::vector<T*> widgets_of_type(UiWidget& root) {
  std::vector<T*> out;
  auto visit = [&](auto& self, UiWidget& w) -> void {
    if (T* t = w.as_any().template downcast<T>()) out.push_back(t);
    UiWidgetList& kids = w.children();
    for (size_t i = 0; i < kids.len(); ++i) self(self, kids.get_mut(i));
  };
  visit(visit, root);
  return out;
}

// `top` drawn with its alpha over the opaque `under`.
inline kgpu::testing::Rgba blend_over(Color top, kgpu::testing::Rgba under) {
  kgpu::testing::Rgba out = under;
  for (int k = 0; k < 3; ++k) {
    const uint8_t c = k == 0 ? top.r : k == 1 ? top.g : top.b;
    out[k] = static_cast<uint8_t>(std::lround((c * top.a + under[k] * (255 - top.a)) / 255.0));
  }
  return out;
}

// The ancestors of a handler called with no tree around it.
struct NoAncestors final : UiWidgetAncestors {
 protected:
  size_t total() const override { return 0; }
  UiWidget& at(size_t) const override { std::abort(); }
};

// The largest difference of the red, green and blue channels.
inline int channel_diff(kgpu::testing::Rgba a, kgpu::testing::Rgba b) {
  int d = 0;
  for (int i = 0; i < 3; ++i) d = std::max(d, std::abs(int(a[i]) - int(b[i])));
  return d;
}

}  // namespace kgui::testing
