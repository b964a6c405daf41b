#pragma once

// Select: the drop-down chooser. A trigger button shows the chosen option (built by the same inflator as the
// list rows) and a chevron; a tap on it opens a popup holding an OptionList of every option, drawn in a render
// row of its own above the trigger's, growing and fading in from the trigger when the window's animations are
// on. A tap on a row chooses it; a tap anywhere else lands on a mask over the whole visible area and closes
// the popup.
//
//   SelectProps<Theme, Theme> p;                 // RowWidget defaults to TextRaw
//   p.items = {Theme::Light, Theme::Dark};
//   p.padding = BoxInsets{3, 6, 3, 6};
//   p.inflator = WidgetInflatorFns<Theme, Theme, TextRaw>{key, never_disabled, label_of};
//   p.on_select = [](auto& select, size_t i, UiWidgetAncestors&, UiContext&) { ... };
//   p.value = Theme::Dark;
//   UiWidgetBox w = UiWidgetBox::make<Select<Theme, Theme>>(std::move(p));
//
// The trigger is as wide as the widest option (measured once per context change, in the trigger's own text
// style), so choosing another option never changes its size. A `value` matching no item leaves the choice
// slot empty (18 x 12 until the options are measured).
//
// States (shown, trans): closed (none, none), opening (set, forwards), open (set, none), closing (none,
// backwards; still drawn where it was, the mask still catching taps). Requests (a trigger tap, a mask tap, a
// choice) go through `pending_transition` and the update pass; a request while a transition runs turns it round
// from its current progress. Without animations the popup opens and closes at the next update.
//
// A disabled select draws its trigger greyed and ignores taps: nothing opens.
//
// Main thread only. Not movable once made (the child list and the inflator callbacks refer to it in place).

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kgui/app_event/recognized_gesture.h"
#include "kgui/timer/ui_timer.h"
#include "kgui/ui/theme/theme_cache.h"
#include "kgui/ui/ui_widget/empty_box.h"
#include "kgui/ui/ui_widget/ui_widget.h"
#include "kgui/ui/ui_widget/ui_widget_list.h"
#include "kgui/ui/ui_widgets/option_list.h"
#include "kgui/ui/ui_widgets/ui_boxs/constrained_boxes.h"
#include "kgui/ui/ui_widgets/ui_boxs/safe_area.h"
#include "kgui/ui/ui_widgets/ui_boxs/simple_boxes.h"
#include "kgui/ui/ui_widgets/ui_boxs/view_mask_box.h"
#include "kgui/ui/ui_widgets/ui_buttons/button.h"
#include "kgui/ui/ui_widgets/ui_popups/popup.h"
#include "kgui/ui/ui_widgets/ui_popups/snapshot_transition.h"
#include "kgui/ui/ui_widgets/ui_texts/text.h"
#include "kgui/ui/ui_widgets/updater_widget/updater_widget.h"
#include "klib/macros/fatal.h"

namespace kgui {

// The parts of a Select that do not depend on its item type.
namespace select_detail {

using Slot = UpdaterWidget<UiWidgetBox>;
using SlotRef = UpdaterWidgetRef<UiWidgetBox>;
using Trigger = ButtonRaw<ButtonOnClick>;

// The trigger and the handles into it that the select keeps.
struct TriggerParts {
  std::unique_ptr<Trigger> button;
  ThemeCache<UiWidgetBox>* theme_cache = nullptr;
  Slot* choice = nullptr;  // holds a SizedBoxRaw
  Slot* arrow = nullptr;   // holds a SizedBoxRaw
};

// The trigger button: padding, theme cache, then a row of the choice slot (an empty 18 x 12 box) and the
// arrow slot (the arrow box for 12).
TriggerParts make_trigger(const BoxInsets& padding, bool disabled);
// A SizedBoxRaw of h x h holding the chevron icon at 0.8 h, centred.
UiWidgetBox arrow_box(float h);
// The popup box around `list`: a shadowed, rounded box, a vertical scroll box that provides its extent, and an
// inner box for the horizontal padding.
UiWidgetBox popup_box(const BoxInsets& padding, UiWidgetBox list);
// `choice` centred when `align_center`, in a box of exactly `size`.
UiWidgetBox choice_box(UiWidgetBox choice, bool align_center, Size size);
// Resizes a slot's SizedBoxRaw at once (the box must be one).
void resize_slot(Slot& slot, Size size);

// Where the popup goes: its top at the trigger's visible top (not above the area), moved up to end 5 % of the
// area's height above its bottom when it would pass it; at most 90 % of the area high; centred on the trigger's
// reactive rectangle and not clamped sideways. `measured` is the popup's measured size.
Rect popup_rect(Rect area, Rect reactive, Rect visible, Size measured);

// For a select whose popup leaves the tree at once (no closing transition keeps it drawn): the focus phase
// would never reach the option list to take its focus, so every focus and focus request below `select` is
// released here as the focus phase would (the focus events delivered), and the focus mark is cleared from the
// words of its `ancestors`. Nothing happens when nothing below `select` has or wants the focus.
void release_focus_below(UiWidget& select, UiWidgetAncestors& ancestors, UiContext& ctx);

// The mask's answer to an event that reached it; `close` runs for a tap or a double tap.
WidgetEventControl mask_event(BoxedWidgetEvent& event, const std::function<void()>& close);
// What a gesture is to the select.
enum class TapKind : uint8_t { None, RawTap, Tap };  // Tap: a tap or a double tap
TapKind tap_kind(BoxedWidgetEvent& event);

}  // namespace select_detail

template <class Item, class Value, class RowWidget>
class Select;

template <class Item, class Value, class RowWidget = TextRaw>
struct SelectProps {
  std::vector<Item> items;
  BoxInsets padding;
  std::optional<WidgetInflatorFns<Item, Value, RowWidget>> inflator;
  using OnSelect = std::function<void(Select<Item, Value, RowWidget>&, size_t, UiWidgetAncestors&, UiContext&)>;
  OnSelect on_select;
  bool disabled = false;
  bool align_center = false;
  std::optional<Value> value;
};

// The trigger alone while the popup is neither shown nor animating; else the trigger, the mask, the popup box.
template <class S>
class SelectChildren final : public UiWidgetList {
 public:
  explicit SelectChildren(S& s) : s_(s) {}
  std::string debug() const override { return fmt::format("SelectChildren({})", len()); }
  std::optional<AnyRef> as_any() override { return std::nullopt; }
  size_t len() const override { return s_.popup_live() ? 3 : 1; }
  UiWidget& get_mut(size_t i) override {
    if (i >= len()) out_of_range(i, len());
    if (i == 0) return *s_.st.widget;
    if (i == 1) return s_.st.mask;
    return s_.st.options;
  }

 private:
  S& s_;
};

template <class Item, class Value, class RowWidget = TextRaw>
class Select final : public UiWidget {
 public:
  using Props = SelectProps<Item, Value, RowWidget>;
  using List = OptionList<Item, Value, RowWidget>;

  struct State {
    bool options_max_width_measured = false;
    bool align_center = false;
    std::optional<uint64_t> shown;       // the popup's order key while it is open
    std::optional<uint64_t> options_ts;  // the last order key, kept while it closes
    std::optional<SnapshotTransition> trans;
    std::optional<bool> pending_transition;  // true: close, false: open
    bool pending_release_transition = false;
    std::optional<Rect> options_rect;  // where the popup box was last placed
    Size options_max_size{18, 12};
    UiWidgetBox mask;
    std::unique_ptr<select_detail::Trigger> widget;
    select_detail::SlotRef wg_content{nullptr};
    std::optional<size_t> selected;
    select_detail::SlotRef icon{nullptr};
    std::optional<size_t> new_selected;
    UiWidgetBox options;
    typename Props::OnSelect on_select;
  };

  explicit Select(Props p) {
    if (!p.inflator) klib::fatal("Select: built without an inflator");
    select_detail::TriggerParts parts = select_detail::make_trigger(p.padding, p.disabled);
    st.widget = std::move(parts.button);
    theme_cache_ = parts.theme_cache;
    choice_slot_ = parts.choice;
    arrow_slot_ = parts.arrow;
    st.wg_content = parts.choice->new_ref();
    st.icon = parts.arrow->new_ref();
    st.mask = ViewMaskBox::new_boxed(ViewMaskBoxProps{
        .ev_flags = 0x17,
        .on_event = [](BoxedWidgetEvent e, ViewMaskBox& mask, UiWidgetAncestors& ancestors, UiContext&) {
          return select_detail::mask_event(e, [&] {
            mask.node.post_clear_focus();
            Select& s = nearest(ancestors);
            s.st.pending_transition = true;
            s.node.request_update();
          });
        }});
    OptionListProps<Item, Value, RowWidget> lp;
    lp.items = std::move(p.items);
    lp.padding = p.padding;
    lp.inflator = std::move(p.inflator);
    lp.ensure_visible = true;
    lp.align_center = p.align_center;
    lp.bg = ThemeColor::val(Color{});
    lp.on_select = [](List&, size_t i, UiWidgetAncestors& ancestors, UiContext&) {
      Select& s = nearest(ancestors);
      s.st.new_selected = i;
      s.node.request_update();
    };
    lp.on_active = [](RowWidget&, size_t, std::vector<Item>&) {};
    auto list = std::make_unique<List>(std::move(lp));
    list_ = list.get();
    st.options = select_detail::popup_box(p.padding, UiWidgetBox(std::move(list)));
    st.on_select = std::move(p.on_select);
    st.align_center = p.align_center;
    disabled_ = p.disabled;
    if (p.value) select_key(*p.value);
    node.add_interest(UiNodeInterest::GESTURES | UiNodeInterest::KEYS);
    node.cell().status.fetch_or(UiNodeStatus::DIRTY | UiNodeStatus::TREE_CHANGED);
  }
  Select(Select&&) = delete;

  UiNode node = UiNode::create();
  State st;

  // The option list inside the popup box.
  List& option_list_mut() { return *list_; }
  const std::vector<Item>& items() const { return list_->props.items; }

  // Chooses the first item whose key is `value`; nothing changes when none has it or it is chosen already.
  void select_key(const Value& value) {
    const auto& fns = *list_->props.inflator;
    const std::vector<Item>& all = items();
    for (size_t i = 0; i < all.size(); ++i) {
      if (!(fns.key(all[i], i) == value)) continue;
      if (st.selected != i) {
        st.selected = i;
        refresh_content();
      }
      return;
    }
  }

  // Queues the choice slot's new content: the chosen option's row widget, or an empty box.
  void refresh_content() {
    UiWidgetBox choice;
    if (st.selected) {
      std::vector<Item>& all = list_->props.items;
      if (*st.selected >= all.size()) klib::fatal("Select: chosen option beyond the items");
      choice = UiWidgetBox::make<RowWidget>(list_->props.inflator->gen_widget(all[*st.selected], *st.selected));
    } else {
      choice = EmptyBox::new_widget_ref();
    }
    st.wg_content.replace_child(select_detail::choice_box(std::move(choice), st.align_center, st.options_max_size));
  }

  // Whether the popup is shown or still animating (then it is placed, drawn and the mask catches taps).
  bool popup_live() const { return st.shown.has_value() || st.trans.has_value(); }

  std::string debug() const override {
    return fmt::format(
        "Select {{ ui_node: UiNode({:#x}), st: {{ shown: {}, selected: {}, options_max_size: {}x{}, trans: {} }} }}",
        node.id(), st.shown ? fmt::format("Some({})", *st.shown) : "None",
        st.selected ? fmt::format("Some({})", *st.selected) : "None", st.options_max_size.width,
        st.options_max_size.height, st.trans ? st.trans->debug() : "None");
  }
  const UiNode& ui_node() const override { return node; }
  AnyRef as_any() override { return AnyRef::of(*this); }
  UiWidgetList& children() override { return children_; }

  void prepare(UiContextData& ctx) override {
    if (!st.options_max_width_measured || (ctx.meta.changes & kAnyChange)) measure_options(ctx);
    visit_child_prepare(*st.widget, ctx);
    visit_child_prepare(st.options, ctx);
  }
  void size_rules(UiContextMeta& meta, SizeRuleSink& sink) override {
    if (UiWidget* c = st.widget->child()) c->size_rules(meta, sink);
  }
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override {
    return visit_child_measure(*st.widget, limits, meta);
  }
  RectPair layout(Rect rect, UiContextData& ctx) override { return visit_child_layout(*st.widget, rect, ctx); }

  void place(const UiWidgetRect& place, UiContextData& ctx) override {
    visit_child_place(*st.widget, place, ctx);
    register_placement(node, place, ctx);
    if (st.trans) st.trans->trigger = place.reactive;
    if (!st.shown && !(st.trans && st.options_rect)) return;
    const Rect area = safe_rect(ctx.meta);
    if (st.shown) {
      visit_child_prepare(st.options, ctx);
      const float ah = area.bottom - area.top;
      UiLayoutInfo limits{{0, 0}, area.right - area.left, 0.9f * ah};
      const UiLayoutInfo m = visit_child_measure_limited(st.options, limits, ctx.meta);
      st.options_rect = select_detail::popup_rect(area, place.reactive, place.visible, Size{m.width, m.height});
    }
    const uint32_t layer = ctx.current_layer(), row = ctx.current_row();
    ctx.select_row(layer, popup_row(ctx));
    visit_child_place(st.mask, UiWidgetRect{area, area}, ctx);
    // While the popup grows or shrinks its content takes no taps: they fall on the mask.
    const uint8_t suppressed = ctx.meta.hit_suppressed;
    ctx.meta.hit_suppressed = suppressed | (st.trans ? 1 : 0);
    const RectPair laid = visit_child_layout(st.options, *st.options_rect, ctx);
    visit_child_place(st.options, placement_of(laid), ctx);
    if (st.trans) st.trans->prepare_render(laid.taken, ctx.meta);
    ctx.meta.hit_suppressed = suppressed;
    ctx.select_row(layer, row);
  }

  void render(UiContextData& ctx) override {
    visit_child_render(*st.widget, ctx);
    if (!popup_live() || !st.options_rect) return;
    const uint32_t layer = ctx.current_layer(), row = ctx.current_row();
    ctx.select_row(layer, popup_row(ctx));
    if (st.trans) {
      st.trans->render(ctx, node, [&] { visit_child_render(st.options, ctx); });
    } else {
      visit_child_render(st.options, ctx);
    }
    ctx.select_row(layer, row);
  }

  WidgetEventControl on_event(BoxedWidgetEvent event, UiWidgetAncestors&, UiContext&) override {
    switch (select_detail::tap_kind(event)) {
      case select_detail::TapKind::RawTap: return WidgetEventControl::stop();
      case select_detail::TapKind::Tap: {
        if (disabled_) return WidgetEventControl::stop();
        const bool open = st.pending_transition ? !*st.pending_transition : st.shown.has_value();
        if (!open) {
          st.pending_transition = false;
          node.request_update();
        }
        list_->node.focus_plain();
        return WidgetEventControl::activated();
      }
      default: return WidgetEventControl::proceed(std::move(event));
    }
  }

  void on_update(UiWidgetAncestors& ancestors, UiContext& ctx) override {
    if (std::optional<size_t> d = std::exchange(st.new_selected, std::nullopt)) {
      if (st.selected != *d) {
        st.selected = *d;
        refresh_content();
      }
      if (st.on_select) {
        auto f = std::exchange(st.on_select, nullptr);
        f(*this, *d, ancestors, ctx);
        st.on_select = std::move(f);
      }
      if (st.shown) st.pending_transition = true;
    }
    if (std::optional<bool> x = std::exchange(st.pending_transition, std::nullopt)) {
      const bool close = *x;
      if (st.trans) {
        // Turned round from wherever it is.
        st.pending_release_transition = false;
        const uint64_t now = ui_clock_now();
        if (close) {
          st.trans->anim.play_reverse(now, node);
          if (st.shown) close_popup(ancestors, ctx);
        } else {
          st.trans->anim.play_forward(now, node);
          if (!st.shown) open_popup();
        }
        node.mark_dirty(true);
      } else if (close == st.shown.has_value()) {
        start_transition(close, ctx);
        close ? close_popup(ancestors, ctx) : open_popup();
        node.mark_dirty(true);
      }
    }
    if (std::exchange(st.pending_release_transition, false)) {
      st.trans.reset();
      st.options_rect.reset();
      st.options_ts.reset();
      node.mark_dirty(true);
    }
  }

  void on_animation_frame(uint64_t now_us, UiWidgetAncestors&, UiContext& ctx) override {
    snapshot_frame(st.trans, st.pending_release_transition, node, now_us, ctx);
  }

  void broadcast_message(AnyRef message) override {
    st.widget->broadcast_message(message);
    if (popup_live()) st.options.broadcast_message(message);
  }

 private:
  // The nearest Select of this type among `ancestors`; its absence is a broken invariant.
  static Select& nearest(UiWidgetAncestors& ancestors) {
    for (size_t i = 0; i < ancestors.len(); ++i) {
      if (Select* s = ancestors.get(i)->as_any().template downcast<Select>()) return *s;
    }
    klib::fatal("Select: an option list or mask outside its select");
  }

  // Measures every option in the trigger's text style (the theme its ThemeCache saw) and resizes the slots.
  void measure_options(UiContextData& ctx) {
    const Rect area = safe_rect(ctx.meta);
    theme_cache_->cache_theme = true;
    visit_child_prepare(*st.widget, ctx);
    const size_t mark = ctx.meta.push_log_len();
    if (std::unique_ptr<UiTheme> theme = std::move(theme_cache_->theme_cache)) ctx.meta.provide(std::move(*theme));
    list_->apply_context(ctx.meta, ContextPhase::Measure);
    Size size{18, 12};
    std::vector<Item>& all = list_->props.items;
    for (size_t i = 0; i < all.size(); ++i) {
      RowWidget w = list_->props.inflator->gen_widget(all[i], i);
      visit_child_prepare(w, ctx);
      const UiLayoutInfo m = visit_child_measure(
          w, UiLayoutInfo{{area.left, area.top}, area.right - area.left, area.bottom - area.top}, ctx.meta);
      size.width = std::max(size.width, m.width);
      size.height = std::max(size.height, m.height);
    }
    ctx.meta.truncate_provided(mark);
    st.options_max_size = size;
    select_detail::resize_slot(*choice_slot_, size);
    select_detail::resize_slot(*arrow_slot_, Size{size.height, size.height});
    refresh_content();
    st.icon.replace_child(select_detail::arrow_box(size.height));
    st.options_max_width_measured = true;
  }

  void start_transition(bool closing, UiContext& ctx) {
    if (!ui_animations_enabled(ctx.meta)) return;
    const uint64_t now = ui_clock_now();
    node.add_interest(UiNodeInterest::ANIMATION_FRAMES);
    AnimationController anim =
        closing ? SnapshotTransition::closing(now, node) : SnapshotTransition::opening(now, node);
    Rect trigger;
    {
      CellLock lock(node.cell());
      trigger = node.cell().rect.reactive;
    }
    st.trans.reset();
    st.trans.emplace(node, std::move(anim), trigger, SnapshotAnimation{SnapshotAnimation::ScaleFade});
  }

  void open_popup() {
    const uint64_t k = st.options_ts.value_or(ui_clock_now());
    st.options_ts = k;
    st.shown = k;
  }
  void close_popup(UiWidgetAncestors& ancestors, UiContext& ctx) {
    if (!st.trans) {
      select_detail::release_focus_below(*this, ancestors, ctx);
      st.shown.reset();
      return;
    }
    // Still drawn while it closes: the next focus phase takes the list's focus.
    st.shown.reset();
    if (list_->node.status() & UiNodeStatus::FOCUSED) list_->node.request_focus();
  }

  // The popup's row after the current one, ordered by its key so that a later popup draws above.
  uint32_t popup_row(UiContextData& ctx) const {
    const uint64_t key = st.shown ? *st.shown : st.options_ts.value_or(0);
    return ctx.layer(ctx.current_layer()).row_after(ctx.current_row(), true, std::max<uint64_t>(key, 1));
  }

  // Handles into the trigger and the popup, which own what they point at.
  ThemeCache<UiWidgetBox>* theme_cache_ = nullptr;
  select_detail::Slot* choice_slot_ = nullptr;
  select_detail::Slot* arrow_slot_ = nullptr;
  List* list_ = nullptr;
  bool disabled_ = false;
  SelectChildren<Select> children_{*this};
};

}  // namespace kgui
