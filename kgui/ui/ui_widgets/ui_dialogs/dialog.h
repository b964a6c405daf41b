#pragma once

// Dialog: the modal dialog. Pushed onto the top layer of the window that holds an anchor node, it covers the
// window with a tinted mask, shows one content tree above it and stops the events that reach it, so nothing
// underneath reacts while it is open. Opening and closing run a SnapshotTransition that grows the content
// out of (and shrinks it back into) the widget that opened it.
//
//   UiDialogRef ref = Dialog::show(anchor, UiNode::create(), {}, {}, std::move(props));   // any thread
//   ...
//   ref.close();                                             // any thread, any number of times
//   bool shown = co_await ref.feedback.wait();               // true once a window took it
//   co_await ref.on_closed.wait();                           // closed through a handle or destroyed
//
// Lifetime: the window's top layer owns the widget from the push until the close transition ends (or the
// window drops it); handles share the node and the two notifiers and outlive it safely. `feedback` and
// `on_closed` are each set once: the first setter wins.
//
// Threads: `show` and `UiDialogRef::close` run on any thread and reach the widget only through posted
// application events; the widget's passes and hooks run on the main thread. A focus watcher on the UI timer
// posts to the widget every 100 ms until it has been drawn once, then gives it focus so that Escape reaches it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "kgui/ui/theme/theme_color.h"
#include "kgui/ui/ui_widget/ui_widget.h"
#include "kgui/ui/ui_widget/ui_widget_list.h"
#include "kgui/ui/ui_widgets/ui_boxs/single_child_box.h"
#include "kgui/ui/ui_widgets/ui_popups/snapshot_transition.h"
#include "klib/utils/notifier/data_notifier.h"

namespace kgui {

// A handle to a shown dialog; copies share the same three objects.
struct UiDialogRef {
  klib::DataNotifier<> on_closed;     // set when closed through a handle or when the widget is destroyed
  UiNode node;                        // the dialog's node
  klib::DataNotifier<bool> feedback;  // true: a window took the dialog; false: none did, or closed before

  // Closes the dialog: `feedback` false if still unset, `on_closed` set, and the close posted to the widget
  // (which plays its close transition). Any thread; later calls change nothing.
  void close() const;
};

using DialogOnClose = std::function<void(const UiDialogRef&)>;

struct DialogProps {
  // A tap that no content widget consumed (outside the content's scale region, when it has one) asks
  // `on_close`.
  bool mask_close = false;
  // Run the open and close transitions (when the window's animations are on too).
  bool animation = true;
  // The mask's colour; the theme's foreground at alpha 48 when absent.
  std::optional<ThemeColor> bg;
  // The widget that opened the dialog: transitions grow from its placed rectangle. Empty: none.
  UiNode trigger_wg;
  UiWidgetBox child;
  // Asked to close the dialog on a mask tap (with `mask_close`) and on Escape; the dialog never closes itself.
  DialogOnClose on_close;
};

class Dialog final : public UiWidget {
 public:
  static constexpr uint64_t kFocusWatchUs = 100'000;

  Dialog(UiNode node, DialogProps props);
  Dialog(Dialog&&) = delete;
  // Sets `on_closed` (and `feedback` false when no window ever took the dialog).
  ~Dialog() override;

  // Builds the dialog and posts it to the top layer of the window whose root holds `anchor`; see the file
  // comment. Returns the handle of `node`, `feedback` and `on_closed`.
  static UiDialogRef show(const UiNode& anchor, UiNode node, klib::DataNotifier<bool> feedback,
                          klib::DataNotifier<> on_closed, DialogProps props);
  // The nearest Dialog among `ancestors` closes (a broken invariant when there is none).
  static void close_from(UiWidgetAncestors& ancestors, UiContext& ctx);

  // Main thread: starts the close transition, or turns a running one backwards from where it is.
  void close(UiContext& ctx);
  // Starts the open (closing false) or close transition; without animations opens at once or posts the
  // removal.
  void start_transition(bool closing, UiContext& ctx);

  UiNode node;
  DialogProps props;
  struct State {
    UiWidgetRect child;  // measured (hit) then laid-out rectangles of the content
    std::optional<SnapshotTransition> trans;
    std::optional<CtxVertexsBufId> bg_vs_buf;  // the mask's vertices, kept for in-place recolouring
    std::optional<UiDialogRef> dlg_ref;
    bool rendered = false;
    // Closed before any window took it: attached only to be removed again, never drawn nor hit.
    bool unshown = false;
  } st;

  std::string debug() const override;
  const UiNode& ui_node() const override { return node; }
  AnyRef as_any() override { return AnyRef::of(*this); }
  UiWidgetList& children() override { return slot_; }
  void on_attached(UiContext& ctx) override;
  void prepare(UiContextData& ctx) override;
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override;
  UiLayoutInfo measure_limited(UiLayoutInfo& limits, UiContextMeta& meta) override { return measure(limits, meta); }
  RectPair layout(Rect rect, UiContextData& ctx) override;
  void place(const UiWidgetRect& place, UiContextData& ctx) override;
  void render(UiContextData& ctx) override;
  WidgetEventControl on_event(BoxedWidgetEvent event, UiWidgetAncestors& ancestors, UiContext& ctx) override;
  void on_animation_frame(uint64_t now_us, UiWidgetAncestors& ancestors, UiContext& ctx) override;
  void broadcast_message(AnyRef message) override;

  // The focus watcher's step on the main thread: focus when drawn, else watch again. Public for the watcher.
  void focus_watch_step();

 private:
  // The trigger's painted rectangle when it was placed in its layer's current or previous frame.
  std::optional<Rect> trigger_rect(const UiContext& ctx) const;
  // The mask's colour at the transition's progress.
  Color mask_color(const UiContextMeta& meta) const;
  // The placed rectangle of the content's DialogScaleRegion, when it has a non-empty one.
  std::optional<UiWidgetRect> scale_region();
  void focus_if_unfocused();

  BoxSlot slot_{props.child};
};

}  // namespace kgui
