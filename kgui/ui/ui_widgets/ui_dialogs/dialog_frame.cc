#include "kgui/ui/ui_widgets/ui_dialogs/dialog_frame.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kgui/ui/theme/ui_theme.h"
#include "kgui/ui/ui_widget/empty_box.h"
#include "kgui/ui/ui_widgets/layout_containers/content_width.h"
#include "kgui/ui/ui_widgets/layout_containers/size_transition_box.h"
#include "kgui/ui/ui_widgets/scroll_containers/scroll_box.h"
#include "kgui/ui/ui_widgets/ui_boxs/constrained_boxes.h"
#include "kgui/ui/ui_widgets/ui_boxs/safe_area.h"
#include "kgui/ui/ui_widgets/ui_boxs/simple_boxes.h"
#include "kgui/ui/ui_widgets/ui_boxs/styled_box.h"
#include "kgui/ui/ui_widgets/ui_buttons/styled_buttons.h"
#include "kgui/ui/ui_widgets/ui_dialogs/dialog_pieces.h"
#include "kgui/ui/ui_widgets/ui_icon/builtin_icons.h"
#include "kgui/ui/ui_widgets/ui_icon/icon.h"
#include "klib/sync/locks/tiny_lock.h"

namespace kgui {
namespace {

// Rounds half away from zero.
float round_half_out(float v) { return std::round(v); }

// min and max where a NaN operand yields the other one.
float min_num(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
float max_num(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

bool all_zero(const BoxInsets& b) { return b == BoxInsets{}; }

UiWidgetBox or_empty(UiWidgetBox w) { return w ? std::move(w) : EmptyBox::new_widget_ref(); }

UiWidgetBox scrolling(UiWidgetBox w) { return ScrollBoxV::new_boxed(ScrollBoxProps{.child = std::move(w)}); }

// The card's width from the window: Narrow and Wide follow dialog_width_rect, measured at that width and
// centred by the boxes around it.
struct DialogWidthBoxProps {
  float divisor = 1.3f;
  float floor = 480;
  UiWidgetBox child;
};
class DialogWidthBox final : public SingleChildBox<DialogWidthBoxProps> {
 public:
  using SingleChildBox::SingleChildBox;
  std::string debug() const override {
    return fmt::format("DialogWidthBox {{ divisor: {}, floor: {}, child: {} }}", props.divisor, props.floor,
                       props.child.debug());
  }
  AnyRef as_any() override { return AnyRef::of(*this); }
  void size_rules(UiContextMeta&, SizeRuleSink&) override {}
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override {
    // The rule works on the box's own rectangle: what it is offered (inside the dialog's outer margin),
    // the visible area on an unbounded axis.
    const Rect vis = safe_rect(meta);
    const Rect own{limits.pos.x, limits.pos.y,
                   std::isinf(limits.width) ? vis.right : limits.pos.x + limits.width,
                   std::isinf(limits.height) ? vis.bottom : limits.pos.y + limits.height};
    const Rect r = dialog_width_rect(own, meta, props.divisor, props.floor);
    const float width = std::max(0.0f, r.right - r.left);
    const float height = std::max(0.0f, r.bottom - r.top);
    const UiLayoutInfo got = visit_child_measure(props.child, UiLayoutInfo{limits.pos, width, height}, meta);
    // A child that cannot shrink to the rule's height (a body that does not scroll) is cut to it.
    return UiLayoutInfo{limits.pos, width, std::min(got.height, height)};
  }
};

// The base, with the close button beside the card it holds (close_button_rect).
class DialogCloseBox final : public UiWidget {
 public:
  DialogCloseBox(UiWidgetBox base, UiWidgetBox button) {
    kids_.items.push_back(std::move(base));
    kids_.items.push_back(std::move(button));
    node.cell().status.fetch_or(UiNodeStatus::DIRTY | UiNodeStatus::TREE_CHANGED);
  }
  UiNode node = UiNode::create();
  std::string debug() const override { return "DialogCloseBox " + kids_.debug(); }
  const UiNode& ui_node() const override { return node; }
  AnyRef as_any() override { return AnyRef::of(*this); }
  UiWidgetList& children() override { return kids_; }
  void prepare(UiContextData& ctx) override { kids_.prepare_all(ctx); }
  void size_rules(UiContextMeta& meta, SizeRuleSink& sink) override { kids_.get_mut(0).size_rules(meta, sink); }
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override {
    return visit_child_measure(kids_.get_mut(0), limits, meta);
  }
  RectPair layout(Rect rect, UiContextData& ctx) override { return visit_child_layout(kids_.get_mut(0), rect, ctx); }
  void place(const UiWidgetRect& place, UiContextData& ctx) override {
    place_self(place, ctx);
    visit_child_place(kids_.get_mut(0), place, ctx);
    const Rect at = close_button_rect(place.reactive, safe_rect(ctx.meta));
    UiWidget& button = kids_.get_mut(1);
    visit_child_measure(button, UiLayoutInfo{{at.left, at.top}, 24, 24}, ctx.meta);
    const RectPair laid = visit_child_layout(button, at, ctx);
    visit_child_place(button, UiWidgetRect{laid.painted, laid.taken}, ctx);
  }
  void render(UiContextData& ctx) override {
    for (size_t i = 0; i < kids_.len(); ++i) visit_child_render(kids_.get_mut(i), ctx);
  }
  void broadcast_message(AnyRef message) override {
    for (size_t i = 0; i < kids_.len(); ++i) kids_.get_mut(i).broadcast_message(message);
  }

 private:
  VecChildren<UiWidgetBox> kids_;
};

// Pads its child by the outer margin, recomputed from the window width at every measure (so a resize
// changes it too).
struct DialogMarginBoxProps {
  bool mask_close = false;
  UiWidgetBox child;
};
class DialogMarginBox final : public SingleChildBox<DialogMarginBoxProps> {
 public:
  using SingleChildBox::SingleChildBox;
  std::string debug() const override { return "DialogMarginBox " + props.child.debug(); }
  AnyRef as_any() override { return AnyRef::of(*this); }
  void size_rules(UiContextMeta&, SizeRuleSink&) override {}
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override {
    pad_ = dialog_outer_padding(props.mask_close, meta.viewport_width);
    const UiLayoutInfo inner{{limits.pos.x + pad_.left, limits.pos.y + pad_.top},
                             std::max(0.0f, limits.width - pad_.left - pad_.right),
                             std::max(0.0f, limits.height - pad_.top - pad_.bottom)};
    const UiLayoutInfo got = visit_child_measure(props.child, inner, meta);
    return UiLayoutInfo{limits.pos, got.width + pad_.left + pad_.right, got.height + pad_.top + pad_.bottom};
  }
  RectPair layout(Rect r, UiContextData& ctx) override {
    visit_child_layout(props.child, inset(r), ctx);
    return RectPair{r, r};
  }
  void place(const UiWidgetRect& place, UiContextData& ctx) override {
    place_self(place, ctx);
    const Rect in = inset(place.reactive);
    visit_child_place(props.child, UiWidgetRect{in, in}, ctx);
  }

 private:
  Rect inset(Rect r) const {
    return Rect{r.left + pad_.left, r.top + pad_.top, std::max(r.left + pad_.left, r.right - pad_.right),
                std::max(r.top + pad_.top, r.bottom - pad_.bottom)};
  }
  BoxInsets pad_;
};

// The dialog's on_close shared with the close button, one call at a time.
using SharedOnClose = std::shared_ptr<klib::TinyLock<DialogOnClose>>;

UiWidgetBox close_button(SharedOnClose holder, UiDialogRef ref) {
  IconButtonRawProps<ButtonOnClick> p;
  p.child = UiWidgetBox::make<Icon>(IconProps{.size = 18.0f, .icon = IconSvg::of_static(close_cross_svg())});
  p.radius = 65536.0f;
  p.bg = ThemeColor::bg_with_alpha(128);
  p.padding = BoxInsets{3, 3, 3, 3};
  p.on_click = [holder = std::move(holder), ref = std::move(ref)] {
    auto f = holder->lock();
    if (*f) (*f)(ref);
  };
  return IconButtonRaw::make(std::move(p)).boxed();
}

// `w` with the close button beside it; `on_close` becomes a forwarder to the callback the button shares, so
// the two never run it at the same time.
UiWidgetBox with_close_button(UiWidgetBox w, DialogOnClose& on_close, UiDialogRef ref) {
  auto holder = std::make_shared<klib::TinyLock<DialogOnClose>>(std::move(on_close));
  on_close = [holder](const UiDialogRef& r) {
    auto f = holder->lock();
    if (*f) (*f)(r);
  };
  return UiWidgetBox::make<DialogCloseBox>(std::move(w), close_button(std::move(holder), std::move(ref)));
}

}  // namespace

Rect dialog_width_rect(Rect own, const UiContextMeta& meta, float divisor, float floor) {
  const Rect vis = safe_rect(meta);
  const Interval x = clamp_interval(Interval{std::min(own.left, own.right), std::max(own.left, own.right)},
                                    Interval{vis.left, vis.right});
  const Interval y = clamp_interval(Interval{std::min(own.top, own.bottom), std::max(own.top, own.bottom)},
                                    Interval{vis.top, vis.bottom});
  const float avail = x.hi - x.lo;
  const float margin = meta.viewport_width >= 480 ? 16.0f : 6.0f;
  const float width = min_num(avail, min_num(avail - margin, max_num(floor, avail / divisor)));
  const float left = x.lo + (avail - width) * 0.5f;
  return Rect{round_half_out(left), round_half_out(y.lo), round_half_out(left) + round_half_out(width),
              round_half_out(y.lo) + round_half_out(y.hi - y.lo - 16)};
}

Rect close_button_rect(Rect card, Rect visible) {
  const float x = std::min(std::max(visible.left + 12, card.right + 12), visible.right - 12 - 24);
  const float y = std::min(std::max(card.top - 12 - 24, visible.top + 12), visible.bottom - 12 - 24);
  return Rect{x, y, x + 24, y + 24};
}

BoxInsets dialog_outer_padding(bool mask_close, float window_width) {
  const float h = (mask_close || window_width >= 480) ? 12.0f : 0.0f;
  return BoxInsets{8, h, 8, h};
}

std::pair<UiDialogRef, DialogSpec> DialogSpec::new_spec() {
  UiDialogRef ref{{}, UiNode::create(), {}};
  DialogSpec spec;
  spec.node = ref.node;
  spec.feedback = ref.feedback;
  spec.on_closed = ref.on_closed;
  return {std::move(ref), std::move(spec)};
}

DialogSpec DialogSpec::from_options(DialogOptions o, DialogSpec base) {
  base.title = dialog_title_box(or_empty(std::move(o.title)));
  base.content = dialog_content_box(or_empty(std::move(o.content)), BoxInsets{5, 6, 5, 6});
  if (o.buttons) base.buttons = dialog_content_box(std::move(*o.buttons), BoxInsets{10, 6, 5, 6});
  base.on_close = std::move(o.on_close);
  base.color = o.color;
  base.mask_close = o.mask_close;
  base.no_scroll = o.no_scroll;
  base.animation = o.animation;
  base.from_trigger = o.from_trigger;
  base.close_btn = o.close_btn;
  return base;
}

UiDialogRef show_dialog(DialogSpec spec, const UiNode& anchor) {
  UiNode node = spec.node ? spec.node : UiNode::create();
  klib::DataNotifier<bool> feedback = spec.feedback.value_or(klib::DataNotifier<bool>());
  klib::DataNotifier<> on_closed = spec.on_closed.value_or(klib::DataNotifier<>());
  // Title, body and buttons each scroll on their own when the window is too short for them; a body that
  // must not scroll (no_scroll) is cut by the card instead.
  std::vector<UiWidgetBox> column;
  if (spec.title) column.push_back(scrolling(std::move(*spec.title)));
  if (spec.content) {
    UiWidgetBox body = std::move(*spec.content);
    if (!all_zero(spec.content_padding)) body = dialog_content_box(std::move(body), spec.content_padding);
    column.push_back(spec.no_scroll ? std::move(body) : scrolling(std::move(body)));
  }
  if (spec.buttons) column.push_back(scrolling(std::move(*spec.buttons)));
  UiWidgetBox w = flex_line(false, FlexMainAlign::Start, 0, std::move(column));
  w = UiWidgetBox::make<LimitedBoxRaw>(LimitedBoxRawProps{
      [](const UiContextMeta& m) {
        const float ww = m.viewport_width;
        return UiBoxLimits{LayoutDimLimit{ww <= 400 ? 0.7f * ww : 300.0f, kUnbounded}, LayoutDimLimit{}};
      },
      std::move(w)});
  w = Card::new_boxed(CardProps{.can_focus = false,
                                .block_wheel = false,
                                .color = spec.color,
                                .padding = spec.card_padding,
                                .shadow = BoxShadow{Vec2{1, 1}, Color{0, 0, 0, 255}, 5.0f},
                                .child = std::move(w)});
  if (!spec.fixed_size) {
    w = UiWidgetBox::make<SizeTransitionBox>(
        SizeTransitionBoxProps{.lay_on_transition_size = true, .child = std::move(w)});
  }
  if (spec.width_rule == DialogWidthRule::Content) {
    w = UiWidgetBox::make<ContentWidth>(std::move(w));
  } else {
    const bool narrow = spec.width_rule == DialogWidthRule::Narrow;
    w = UiWidgetBox::make<DialogWidthBox>(
        DialogWidthBoxProps{narrow ? 2.0f : 1.3f, narrow ? 240.0f : 480.0f, std::move(w)});
  }
  DialogOnClose on_close = std::move(spec.on_close);
  if (spec.close_btn && on_close) {
    w = with_close_button(std::move(w), on_close, UiDialogRef{on_closed, node, feedback});
  }
  w = UiWidgetBox::make<DialogScaleRegion>(DialogScaleRegionProps{std::move(w)});
  w = UiWidgetBox::make<Center>(CenterProps{0, std::move(w)});
  w = UiWidgetBox::make<DialogMarginBox>(DialogMarginBoxProps{spec.mask_close, std::move(w)});
  DialogProps props{.mask_close = spec.mask_close,
                    .animation = spec.animation,
                    .bg = std::nullopt,
                    .trigger_wg = spec.from_trigger ? anchor : UiNode(),
                    .child = std::move(w),
                    .on_close = std::move(on_close)};
  return Dialog::show(anchor, std::move(node), std::move(feedback), std::move(on_closed), std::move(props));
}

UiDialogRef show_widget_dialog(UiWidgetBox widget, const UiNode& anchor) {
  DialogProps props;
  props.child = std::move(widget);
  props.on_close = [](const UiDialogRef& ref) { ref.close(); };
  return Dialog::show(anchor, UiNode::create(), klib::DataNotifier<bool>(), klib::DataNotifier<>(),
                      std::move(props));
}

UiDialogRef show_bare_dialog(UiWidgetBox content, DialogProps settings, const UiNode& anchor) {
  UiNode node = UiNode::create();
  klib::DataNotifier<bool> feedback;
  klib::DataNotifier<> on_closed;
  std::vector<UiWidgetBox> column;
  column.push_back(UiWidgetBox::make<Center>(CenterProps{0, std::move(content)}));
  UiWidgetBox w = flex_line(false, FlexMainAlign::Start, 0, std::move(column));
  w = StyledBoxRaw::padded(BoxInsets{12, 12, 12, 12}, std::move(w));
  w = SafeAreaRaw::new_boxed(std::move(w), false);
  if (settings.on_close) {
    w = with_close_button(std::move(w), settings.on_close, UiDialogRef{on_closed, node, feedback});
  }
  settings.child = std::move(w);
  return Dialog::show(anchor, std::move(node), std::move(feedback), std::move(on_closed), std::move(settings));
}

}  // namespace kgui
