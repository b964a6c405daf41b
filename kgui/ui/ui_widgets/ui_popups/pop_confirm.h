#pragma once

// PopConfirm: wraps a trigger and asks the user to confirm an action when it is tapped: a title, a content and
// a cancel and a confirm button, the outcome reported through callbacks. In a window at least 480 wide the
// question opens as an anchored popup beside the trigger; in a narrower one as a modal dialog, shown and
// awaited by a task whose answer comes back through a widget call.
//
//   PopConfirmProps p;
//   p.child = std::move(delete_icon);
//   p.button_style = PopConfirmButtonStyle::Danger;
//   p.on_confirm = [id](PopConfirm&, UiWidgetAncestors&, UiContext&) { remove_scene(id); };
//   UiWidgetBox w = UiWidgetBox::make<PopConfirm>(std::move(p));
//
// Either path ends in `confirm` or `cancel`, which call on_confirm / on_cancel, then on_result, then on_hide,
// once per answer. A callback may store a new callback in its own field; the new one stays.
// Main thread only; the dialog path's task reaches the widget only through a posted widget call.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kgui/ui/ui_widgets/ui_popups/popup.h"

namespace kgui {

using WidgetBuilder = std::function<UiWidgetBox()>;

enum class PopConfirmButtonStyle : uint8_t { Normal = 0, Warn = 1, Danger = 2 };
enum class PopConfirmResult : uint8_t { Confirm = 0, Cancel = 1 };

class PopConfirm;
using PopConfirmCallback = std::function<void(PopConfirm&, UiWidgetAncestors&, UiContext&)>;
using PopConfirmOnResult = std::function<void(PopConfirmResult, PopConfirm&, UiWidgetAncestors&, UiContext&)>;

struct PopConfirmProps {
  WidgetBuilder title;             // "Confirm" when none is given
  WidgetBuilder content;           // "Are you sure?"
  WidgetBuilder confirm_btn_text;  // toolkit text 24 ("Ok")
  WidgetBuilder cancel_btn_text;   // toolkit text 8 ("Cancel")
  PopConfirmButtonStyle button_style = PopConfirmButtonStyle::Normal;
  UiWidgetBox child;  // the trigger; an EmptyBox when none is given
  bool disabled = false;
  PopupPlace place = PopupPlace::Top;
  PopupPlaceAdjust place_adjust = PopupPlaceAdjust::Clockwise;
  PopupSize popup_size = PopupSize::Available;
  PopConfirmCallback on_confirm;
  PopConfirmCallback on_cancel;
  PopConfirmOnResult on_result;
  PopConfirmCallback on_hide;
  WidgetBuilder popup_content;  // replaces the popup's title and content when set
};

// The trigger, then the popup while one exists.
class PopConfirmChildren final : public UiWidgetList {
 public:
  explicit PopConfirmChildren(PopConfirm& owner) : owner_(owner) {}
  std::string debug() const override;
  std::optional<AnyRef> as_any() override { return std::nullopt; }
  size_t len() const override;
  UiWidget& get_mut(size_t i) override;

 private:
  PopConfirm& owner_;
};

class PopConfirm final : public UiWidget {
 public:
  // Below this window width the question opens as a dialog.
  static constexpr float kPopupMinWidth = 480;

  explicit PopConfirm(PopConfirmProps props);
  PopConfirm(PopConfirm&&) = delete;

  UiNode node = UiNode::create();
  PopConfirmProps props;
  struct State {
    std::unique_ptr<PopupRaw> popup;  // the anchored popup, from opening until its hide has finished
    bool pending_remove = false;      // the popup finished hiding; the next update drops it
    bool shown = false;               // the question is open or opening
    bool answered_hide = false;       // the popup's coming hide was asked by confirm or cancel
  } st;

  // The two outcome paths.
  void confirm(UiWidgetAncestors& ancestors, UiContext& ctx);
  void cancel(UiWidgetAncestors& ancestors, UiContext& ctx);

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
  void broadcast_message(AnyRef message) override;

 private:
  void answer(PopConfirmResult result, UiWidgetAncestors& ancestors, UiContext& ctx);
  std::unique_ptr<PopupRaw> build_popup();
  UiWidgetBox build_popup_content();
  // Starts the dialog path's task with freshly built widgets.
  void open_dialog();

  PopConfirmChildren children_{*this};
};

}  // namespace kgui
