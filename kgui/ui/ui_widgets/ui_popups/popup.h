#pragma once

// PopupRaw: an anchored popup. The widget lays itself out exactly like its trigger child and, while shown,
// puts a second widget (the popup content) beside the trigger in a render row of its own above the current
// one. A transparent mask over the visible area catches taps outside the content and closes the popup.
// Showing and hiding run a SnapshotTransition when the window's UI animations are on.
//
//   PopupRawProps p;
//   p.child = std::move(trigger);
//   p.popup = std::move(content);
//   p.trigger = PopupTrigger::Tap;
//   p.on_hide = [](bool from_mask, UiWidgetAncestors&, UiContext&) { ... };
//   UiWidgetBox w = UiWidgetBox::make<PopupRaw>(std::move(p));
//   ...
//   popup.request(true, false);          // an owner opening it: applied by the next update pass
//
// States (shown, trans): hidden (none, none), showing (set, forwards), shown (set, none), hiding (none,
// backwards). `on_hide` runs once per departure from the shown state, when the hide is applied;
// `on_animation_done` once per finished hide (before `on_hide` when nothing animates). A show calls nothing.
// Requests go through `pending_shown` and the update pass, from the trigger, the mask and owners alike.
//
// Main thread only: everything runs inside the widget passes; other threads post to the main thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "kgui/ui/ui_widget/ui_widget.h"
#include "kgui/ui/ui_widget/ui_widget_list.h"
#include "kgui/ui/ui_widgets/ui_popups/snapshot_transition.h"

namespace kgui {

enum class PopupSize : uint8_t { Available = 0, TargetWidth = 1 };
enum class PopupPlace : uint8_t { Top = 0, Right = 1, Bottom = 2, Left = 3 };
enum class PopupPlaceAdjust : uint8_t { Clockwise = 0, None = 1 };
enum class PopupTrigger : uint8_t { Hover = 0, Tap = 1, None = 2 };
// NotCh lets taps and drags that start on the trigger through the mask.
enum class PopupMaskTap : uint8_t { All = 0, NotCh = 1 };
// Normal scales and fades; Fade only fades.
enum class PopupAnimation : uint8_t { Normal = 0, Fade = 1 };

using PopupOnHide = std::function<void(bool from_mask, UiWidgetAncestors&, UiContext&)>;
using PopupOnAnimationDone = std::function<void(UiWidgetAncestors&, UiContext&)>;

struct PopupRawProps {
  UiWidgetBox child;  // the trigger; an EmptyBox when none is given
  UiWidgetBox popup;  // the content; an EmptyBox when none is given
  PopupOnHide on_hide;
  PopupOnAnimationDone on_animation_done;
  PopupSize popup_size = PopupSize::Available;
  PopupPlace place = PopupPlace::Top;
  PopupPlaceAdjust place_adjust = PopupPlaceAdjust::Clockwise;
  PopupTrigger trigger = PopupTrigger::Hover;
  PopupMaskTap mask_tap = PopupMaskTap::All;
  PopupAnimation animation = PopupAnimation::Normal;
};

class PopupRaw;

// The trigger alone while hidden; trigger, mask and content otherwise.
class PopupChildren final : public UiWidgetList {
 public:
  explicit PopupChildren(PopupRaw& popup) : popup_(popup) {}
  std::string debug() const override;
  std::optional<AnyRef> as_any() override { return std::nullopt; }
  size_t len() const override;
  UiWidget& get_mut(size_t i) override;

 private:
  PopupRaw& popup_;
};

class PopupRaw final : public UiWidget {
 public:
  // The gap between trigger and content, and the margin kept from the visible area's edges.
  static constexpr float kGap = 5;

  // The node takes hover interest for a Hover trigger, gesture interest for Tap, none for None.
  explicit PopupRaw(PopupRawProps props);
  PopupRaw(PopupRaw&&) = delete;

  UiNode node = UiNode::create();
  PopupRawProps props;
  struct State {
    bool mask_hidded = false;       // the mask asked for a hide since the last place
    bool drag_past_to_ch = false;   // a drag that started on the trigger goes through the mask
    std::optional<uint64_t> shown;  // UI-clock time of the last show, while shown
    UiWidgetBox mask;               // a ViewMaskBox
    std::optional<SnapshotTransition> trans;
    std::optional<bool> pending_shown;
    bool pending_hide_from_mask = false;
    bool pending_release_transition = false;
    std::optional<Rect> popup_rect;    // where the content was last placed
    std::optional<uint64_t> popup_ts;  // the time of the last show, kept while hiding
    Rect trigger_rect;                 // the popup's own (the trigger's) reactive rectangle
  } st;

  // Asks for a show or a hide, applied by the next update pass.
  void request(bool show, bool from_mask);
  // Whether the popup is shown or about to be: the pending request, else the current state.
  bool showing_or_pending() const { return st.pending_shown.value_or(st.shown.has_value()); }

  std::string debug() const override;
  const UiNode& ui_node() const override { return node; }
  AnyRef as_any() override { return AnyRef::of(*this); }
  UiWidgetList& children() override { return children_; }
  void prepare(UiContextData& ctx) override;
  void size_rules(UiContextMeta& meta, SizeRuleSink& sink) override;
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override;
  RectPair layout(Rect rect, UiContextData& ctx) override;
  void place(const UiWidgetRect& place, UiContextData& ctx) override;
  void render(UiContextData& ctx) override;
  void on_update(UiWidgetAncestors& ancestors, UiContext& ctx) override;
  WidgetEventControl on_event(BoxedWidgetEvent event, UiWidgetAncestors& ancestors, UiContext& ctx) override;
  void on_animation_frame(uint64_t now_us, UiWidgetAncestors& ancestors, UiContext& ctx) override;
  void broadcast_message(AnyRef message) override;

  // Where the content may lie on `side` of `trigger` within `visible` (see choose_popup_rect).
  static Rect available_rect(Rect trigger, PopupSize size, PopupPlace side, Rect visible);
  // The content's rectangle for a trigger at `trigger`: measured on the preferred side, then clockwise on the
  // others while it does not fit, else on the side facing the window's centre; cut to the side's area and
  // shifted into it. Measures the content at most five times.
  Rect choose_popup_rect(Rect trigger, UiContextMeta& meta);

  // The mask's handler: the owning popup is the nearest PopupRaw ancestor.
  static WidgetEventControl mask_on_event(BoxedWidgetEvent event, UiWidgetAncestors& ancestors);

 private:
  bool content_live() const { return st.shown || st.trans; }
  void start_transition(bool hiding, UiContext& ctx);
  // The popup's row after (layer, row), keyed by its show time so that a later popup draws above.
  uint32_t popup_row(UiContextData& ctx) const;
  void call_on_hide(bool from_mask, UiWidgetAncestors& ancestors, UiContext& ctx);
  void call_on_animation_done(UiWidgetAncestors& ancestors, UiContext& ctx);

  PopupChildren children_{*this};
};

// Whether the window's UI animations are on (on unless a UiAnimations value says otherwise).
bool ui_animations_enabled(const UiContextMeta& meta);

}  // namespace kgui
