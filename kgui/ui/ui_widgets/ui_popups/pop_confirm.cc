/*
 * Wraps a child so that tapping it asks a question, in a popup or, on a narrow viewport, in a
 * dialog. A tap only flips st.shown and requests an update; on_update then builds the popup or
 * starts the dialog task. Buttons and the dialog post their outcome back through the node, while
 * Escape and a dismissed popup cancel directly, and all of them end in answer(), which runs the
 * callbacks. The popup outlives its hiding and is dropped by a later on_update, once it has
 * reported its animation done.
 */
#include "kgui/ui/ui_widgets/ui_popups/pop_confirm.h"

#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "kgui/app_event/recognized_gesture.h"
#include "kgui/localization/toolkit_text_ids.h"
#include "kgui/ui/keyboard_event.h"
#include "kgui/ui/ui_node/widget_call.h"
#include "kgui/ui/ui_widget/empty_box.h"
#include "kgui/ui/ui_widgets/ui_boxs/styled_box.h"
#include "kgui/ui/ui_widgets/ui_buttons/styled_buttons.h"
#include "kgui/ui/ui_widgets/ui_dialogs/dialog_pieces.h"
#include "kgui/ui/ui_widgets/ui_dialogs/fn_dialogs.h"
#include "kgui/ui/ui_widgets/ui_texts/text.h"

namespace kgui {
namespace {

constexpr uint32_t kOkText = 24;

// Captures the view, not a copy, so the text must outlive the builder; string literals do. Titles
// and labels are builders because each popup or dialog takes ownership of the widgets it shows and
// needs new ones.
WidgetBuilder literal(std::string_view text) {
  return [text] { return TextRaw::from_ui_str_boxed(UiStr(text)); };
}
WidgetBuilder button_text(uint32_t id) {
  return [id] { return TextRaw::from_tr_id_boxed(id); };
}

// Relies on both enums giving the same number to matching styles, so a change to one has to be
// made in the other.
ButtonStyleKind style_kind(PopConfirmButtonStyle s) { return static_cast<ButtonStyleKind>(s); }

// Runs `fn(field)` with the callback taken out of `field`; puts it back unless the call stored a new one.
template <class F, class Call>
void call_once_taken(F& field, Call&& call) {
  // Taking the callback out lets it assign to its own field without destroying the function that
  // is running. Storing null does not remove it, since an empty field gets the old callback back.
  // The field is touched after the call, so the callback must not destroy the field's owner.
  if (!field) return;
  F taken = std::exchange(field, nullptr);
  call(taken);
  if (!field) field = std::move(taken);
}

// The nearest pop-confirm among `ancestors`.
PopConfirm* find_pop_confirm(const UiWidgetAncestors& ancestors) {
  for (size_t i = 0; i < ancestors.len(); ++i) {
    if (auto* pc = ancestors.get(i)->as_any().downcast<PopConfirm>()) return pc;
  }
  return nullptr;
}

// The same, consumed from `ancestors` with everything nearer, so that they are then its own ancestors.
PopConfirm* take_pop_confirm(UiWidgetAncestors& ancestors) {
  while (UiWidget* w = ancestors.next()) {
    if (auto* pc = w->as_any().downcast<PopConfirm>()) return pc;
  }
  return nullptr;
}

// Runs the answer on the pop-confirm of `node`, when it still exists.
void post_outcome(const UiNode& node, bool cancelled) {
  post_widget_call<PopConfirm>(node, [cancelled](PopConfirm& pc, const WidgetCallArgs& args) {
    if (cancelled) {
      pc.cancel(args.ancestors, args.ctx);
    } else {
      pc.confirm(args.ancestors, args.ctx);
    }
  });
}

// The dialog path: shows the question as a dialog, waits for the answer and posts it back.
klib::Future<void> pop_confirm_dialog_task(UiWidgetBox title, UiWidgetBox content, UiWidgetBox confirm_label,
                                           UiWidgetBox cancel_label, PopConfirmButtonStyle style, UiNode node) {
  // The parameters are taken by value because the coroutine can outlive the call that starts it.
  auto [state, spec] = fn_dialog_state<bool>(false);
  std::vector<UiWidgetBox> row;
  // The button callbacks copy `state`, so they have to be built before it is moved into the wait
  // below.
  row.push_back(PlainButtonRaw::make(std::move(cancel_label), [state] { state->lock()->close_with(false); }).boxed());
  row.push_back(
      styled_button(style_kind(style), std::move(confirm_label), [state] { state->lock()->close_with(true); }));
  DialogOptions options;
  options.buttons = flex_line(true, FlexMainAlign::End, 5, std::move(row));
  options.on_close = [](const UiDialogRef& ref) { ref.close(); };
  options.title = std::move(title);
  options.content = std::move(content);
  options.mask_close = true;
  options.close_btn = true;
  std::optional<bool> choice =
      co_await fn_dialog_show_and_wait(node, std::move(state), std::move(options), std::move(spec));
  // Only the confirm button closes with true; an empty choice counts as a cancel, so the callbacks
  // run in that case too.
  post_outcome(node, !choice.value_or(false));
}

}  // namespace

// ---- PopConfirmChildren ----

std::string PopConfirmChildren::debug() const {
  return "[" + owner_.props.child.debug() + (owner_.st.popup ? ", " + owner_.st.popup->debug() : "") + "]";
}
// Index 0 is the wrapped child; index 1 is the popup and is valid only while one exists.
size_t PopConfirmChildren::len() const { return owner_.st.popup ? 2 : 1; }
UiWidget& PopConfirmChildren::get_mut(size_t i) {
  if (i >= len()) out_of_range(i, len());
  return i == 0 ? static_cast<UiWidget&>(owner_.props.child) : *owner_.st.popup;
}

// ---- PopConfirm ----

PopConfirm::PopConfirm(PopConfirmProps p) : props(std::move(p)) {
  // Filling the defaults here lets the build code call these builders without null checks.
  // popup_content stays optional and is tested where it is used.
  if (!props.title) props.title = literal("Confirm");
  if (!props.content) props.content = literal("Are you sure?");
  if (!props.confirm_btn_text) props.confirm_btn_text = button_text(kOkText);
  if (!props.cancel_btn_text) props.cancel_btn_text = button_text(kCancelText);
  if (!props.child) props.child = EmptyBox::new_widget_ref();
  node.add_interest(UiNodeInterest::GESTURES | UiNodeInterest::KEYS);
  node.cell().status.fetch_or(UiNodeStatus::DIRTY | UiNodeStatus::TREE_CHANGED);
}

std::string PopConfirm::debug() const {
  return fmt::format(
      "PopConfirm {{ ui_node: UiNode({:#x}), child: {}, st: {{ popup: {}, pending_remove: {}, shown: {} }} }}",
      node.id(), props.child.debug(), st.popup ? "Some(..)" : "None", st.pending_remove, st.shown);
}

// The state changes before any callback runs, so callbacks already see the question as closed.
// They run in a fixed order: on_confirm or on_cancel, then on_result, then on_hide. Without a
// popup, as after a dialog, there is nothing to hide and only the callbacks remain.
void PopConfirm::answer(PopConfirmResult result, UiWidgetAncestors& ancestors, UiContext& ctx) {
  st.shown = false;
  if (st.popup && st.popup->showing_or_pending()) {
    // Tells the popup's on_hide that this hide has been answered, so it must be set before the
    // request. It is set only when a popup is there to hide; otherwise it would linger and swallow
    // the next real dismissal.
    st.answered_hide = true;
    st.popup->request(false, false);
  }
  node.request_update();
  PopConfirmCallback& first = result == PopConfirmResult::Confirm ? props.on_confirm : props.on_cancel;
  call_once_taken(first, [&](PopConfirmCallback& f) { f(*this, ancestors, ctx); });
  call_once_taken(props.on_result, [&](PopConfirmOnResult& f) { f(result, *this, ancestors, ctx); });
  call_once_taken(props.on_hide, [&](PopConfirmCallback& f) { f(*this, ancestors, ctx); });
}

void PopConfirm::confirm(UiWidgetAncestors& ancestors, UiContext& ctx) {
  answer(PopConfirmResult::Confirm, ancestors, ctx);
}

void PopConfirm::cancel(UiWidgetAncestors& ancestors, UiContext& ctx) {
  answer(PopConfirmResult::Cancel, ancestors, ctx);
}

WidgetEventControl PopConfirm::on_event(BoxedWidgetEvent event, UiWidgetAncestors& ancestors, UiContext& ctx) {
  if (GestureEvent* g = event.item.get<WidgetEventKind::Gesture>(); g && g->gesture && !props.disabled) {
    const GestureKind& kind = g->gesture->ty;
    if (std::holds_alternative<gesture::Tap>(kind) || std::holds_alternative<gesture::DoubleTap>(kind)) {
      if (st.shown) {
        // answered_hide stays unset here, so the popup's on_hide treats this hide as a cancel and
        // reports it.
        st.shown = false;
        if (st.popup && st.popup->showing_or_pending()) st.popup->request(false, false);
      } else {
        st.shown = true;
      }
      node.request_update();
      return WidgetEventControl::stop();
    }
  }
  // Escape counts only while the popup question is open; otherwise the key passes on.
  // props.disabled is not consulted, so a question already open can still be dismissed.
  if (const auto* key = event.item.get<WidgetEventKind::Key>();
      key && *key && st.shown && (*key)->physical.code() == KeyCode::Escape) {
    cancel(ancestors, ctx);
    return WidgetEventControl::stop();
  }
  return WidgetEventControl::proceed(std::move(event));
}

void PopConfirm::on_update(UiWidgetAncestors&, UiContext& ctx) {
  if (st.shown && !st.popup) {
    if (ctx.meta.viewport_width < kPopupMinWidth) {
      // Cleared before the dialog opens: with st.shown still true and no popup, the next update
      // would open a second dialog.
      st.shown = false;
      open_dialog();
      return;
    }
    st.popup = build_popup();
    st.popup->request(true, false);
    node.mark_dirty(true);
  } else if (!st.shown && st.popup && st.pending_remove) {
    // The popup is destroyed here and not in its on_animation_done callback, which would free the
    // object whose callback is still running.
    st.popup.reset();
    st.pending_remove = false;
    node.mark_dirty(true);
  }
}

std::unique_ptr<PopupRaw> PopConfirm::build_popup() {
  PopupRawProps p;
  p.child = EmptyBox::new_widget_ref();
  p.popup = build_popup_content();
  p.place = props.place;
  p.place_adjust = props.place_adjust;
  p.popup_size = props.popup_size;
  p.trigger = PopupTrigger::None;
  p.mask_tap = PopupMaskTap::All;
  p.animation = PopupAnimation::Normal;
  p.on_hide = [](bool, UiWidgetAncestors& ancestors, UiContext& ctx) {
    // cancel() expects the pop-confirm's own ancestors, so everything up to and including it is
    // consumed first. The exchange below also resets the flag for the next hide.
    PopConfirm* pc = take_pop_confirm(ancestors);
    if (!pc || std::exchange(pc->st.answered_hide, false)) return;  // the answer was reported already
    pc->cancel(ancestors, ctx);
  };
  // Without animations this runs just before on_hide with the same ancestors, so it leaves them unconsumed.
  p.on_animation_done = [](UiWidgetAncestors& ancestors, UiContext&) {
    if (PopConfirm* pc = find_pop_confirm(ancestors)) {
      pc->st.pending_remove = true;
      pc->node.request_update();
    }
  };
  return std::make_unique<PopupRaw>(std::move(p));
}

UiWidgetBox PopConfirm::build_popup_content() {
  UiWidgetBox question;
  // A custom popup_content replaces title and content together; the two buttons are added in
  // either case.
  if (props.popup_content) {
    question = props.popup_content();
  } else {
    std::vector<UiWidgetBox> parts;
    parts.push_back(pop_confirm_piece(props.title()));
    parts.push_back(props.content());
    question = flex_line(false, FlexMainAlign::Start, 4, std::move(parts));
  }
  // The buttons keep the node instead of `this`, so a late press does not touch a pop-confirm that
  // is gone.
  const UiNode self = node;
  std::vector<UiWidgetBox> buttons;
  buttons.push_back(PlainButtonRaw::make(props.cancel_btn_text(), [self] { post_outcome(self, true); }).boxed());
  buttons.push_back(
      styled_button(style_kind(props.button_style), props.confirm_btn_text(), [self] { post_outcome(self, false); }));
  std::vector<UiWidgetBox> column;
  column.push_back(std::move(question));
  column.push_back(spacer_8x8());
  column.push_back(flex_line(true, FlexMainAlign::End, 4, std::move(buttons)));
  return Card::new_boxed(CardProps{.padding = BoxInsets{8, 8, 8, 8},
                                   .child = flex_line(false, FlexMainAlign::Start, 4, std::move(column))});
}

void PopConfirm::open_dialog() {
  // The builders run now, while the props are certainly alive; the task receives finished widgets
  // and the node, and refers to nothing else of this object.
  klib::AppRuntime::spawn(pop_confirm_dialog_task(props.title(), props.content(), props.confirm_btn_text(),
                                                  props.cancel_btn_text(), props.button_style, node));
}

void PopConfirm::prepare(UiContextData& ctx) {
  visit_child_prepare(props.child, ctx);
  // The popup is not inside props.child, so each pass that should reach it has to forward to it
  // explicitly, here and in the methods below.
  if (st.popup) st.popup->prepare(ctx);
}

void PopConfirm::size_rules(UiContextMeta& meta, SizeRuleSink& sink) { props.child.size_rules(meta, sink); }

// Like size_rules(), this asks the child alone, so an open popup does not change the space the
// widget takes.
UiLayoutInfo PopConfirm::measure(UiLayoutInfo limits, UiContextMeta& meta) {
  return visit_child_measure(props.child, limits, meta);
}

RectPair PopConfirm::layout(Rect rect, UiContextData& ctx) {
  const RectPair laid = visit_child_layout(props.child, rect, ctx);
  // Lays out the popup's empty anchor, not its content, over the area the child really took, which
  // may differ from `rect`.
  if (st.popup) visit_child_layout(st.popup->props.child, laid.taken, ctx);
  return laid;
}

void PopConfirm::place(const UiWidgetRect& place, UiContextData& ctx) {
  visit_child_place(props.child, place, ctx);
  register_placement(node, place, ctx);
  if (st.popup) visit_child_place(*st.popup, place, ctx);
}

void PopConfirm::render(UiContextData& ctx) {
  visit_child_render(props.child, ctx);
  if (st.popup) visit_child_render(*st.popup, ctx);
}

void PopConfirm::broadcast_message(AnyRef message) {
  props.child.broadcast_message(message);
  if (st.popup) st.popup->broadcast_message(message);
}

}  // namespace kgui
