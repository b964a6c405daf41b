#pragma once

// SizeTransitionBox: makes a change of its child's size a smooth change of its own. When the child's natural
// size changes, the box reports an eased size (in and out, cubic) to its parent for 250 ms and clips the child
// to it meanwhile; a dialog whose content grows or shrinks resizes smoothly.
//
//   auto box = UiWidgetBox::make<SizeTransitionBox>(SizeTransitionBoxProps{.lay_on_transition_size = true,
//                                                                          .child = std::move(card)});
//
// The box reports the size it was last placed at (or the running transition's) and notices the child's new
// size at its next placement, which starts a transition when the child moved by more than 0.2 device pixels
// since the box last settled; a placement within 0.2 units of the child's size settles at once. A new child
// size during a transition retargets it from where it is, restarting the timeline once at least 10 % of the
// eased way is done. With the window's animations off (UiAnimations) the transition ends at its first frame.
// The first placement never animates.
//
// During a transition the child is laid out in the box's current rectangle (`lay_on_transition_size`) or
// keeps its final size at the box's top-left corner, and it is clipped to the box both for hit rectangles and
// for drawing; a box under one device pixel high or wide draws nothing of its child. The transition state
// exists only while a transition runs. Main thread only.

#include <memory>
#include <string>

#include "kgui/ui/ui_physics/animation_controller.h"
#include "kgui/ui/ui_widgets/ui_boxs/single_child_box.h"

namespace kgui {

struct SizeTransitionBoxProps {
  bool lay_on_transition_size = false;
  UiWidgetBox child;
};

class SizeTransitionBox final : public SingleChildBox<SizeTransitionBoxProps> {
 public:
  using SingleChildBox::SingleChildBox;

  struct AnimationState {
    AnimationController ctl;
    Size size;  // now
    Size start;
    Size end;
  };
  struct State {
    bool ever_layed = false;
    Size ch_size;           // from the latest measure
    Size last_size;         // where the box was last placed (after a transition: its end)
    Size last_end_ch_size;  // the child's size when the box last settled
    std::unique_ptr<AnimationState> anim;
  } st;

  std::string debug() const override;
  AnyRef as_any() override { return AnyRef::of(*this); }
  void size_rules(UiContextMeta&, SizeRuleSink&) override {}
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override;
  UiLayoutInfo measure_limited(UiLayoutInfo& limits, UiContextMeta& meta) override { return measure(limits, meta); }
  void place(const UiWidgetRect& place, UiContextData& ctx) override;
  void render(UiContextData& ctx) override;
  void on_animation_frame(uint64_t now_us, UiWidgetAncestors& ancestors, UiContext& ctx) override;

 private:
  // Starts a transition from `from` to the child's size, or retargets the running one.
  void transition_to(Size from, Size child, const UiContextMeta& meta);
};

}  // namespace kgui
