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
#include "kgui/ui/ui_widgets/layout_containers/relative_to.h"
#include "kgui/ui/ui_widgets/layout_containers/responsive.h"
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

bool all_zero(const BoxInsets& b) { return b == BoxInsets{}; }

UiWidgetBox or_empty(UiWidgetBox w) { return w ? std::move(w) : EmptyBox::new_widget_ref(); }

UiWidgetBox scrolling(UiWidgetBox w) { return ScrollBoxV::new_boxed(ScrollBoxProps{.child = std::move(w)}); }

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
  std::vector<std::unique_ptr<RelativeToChild>> beside;
  beside.push_back(
      std::make_unique<RelativeToOfFn>(close_button(std::move(holder), std::move(ref)), close_button_rect));
  return UiWidgetBox::make<RelativeTo>(RelativeToProps{std::move(w), std::move(beside)});
}

// `w` inside the outer margin: 8 above and below, 12 at the sides when `mask_close` or the window is at least
// 480 wide; set when mounted and again when the window is resized.
UiWidgetBox with_outer_margin(UiWidgetBox w, bool mask_close) {
  StyledBoxRawProps box;
  box.style.bg = ThemeColor::val(Color{});
  box.style.border = BoxBorder{ThemeColor::val(Color{}), 0};
  box.child = std::move(w);
  ResponsiveProps<StyledBoxRaw> props;
  props.call_after_mounted = true;
  props.child.reset(new StyledBoxRaw(std::move(box)));
  props.callback = dialog_padding_callback(mask_close);
  return UiWidgetBox::make<Responsive<StyledBoxRaw>>(std::move(props));
}

}  // namespace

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
  w = UiWidgetBox::make<LimitedBoxRaw>(LimitedBoxRawProps{dialog_min_width_limits, std::move(w)});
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
  const bool content_width = spec.width_rule == DialogWidthRule::Content;
  if (content_width) w = UiWidgetBox::make<ContentWidth>(std::move(w));
  DialogOnClose on_close = std::move(spec.on_close);
  if (spec.close_btn && on_close) {
    w = with_close_button(std::move(w), on_close, UiDialogRef{on_closed, node, feedback});
  }
  w = UiWidgetBox::make<DialogScaleRegion>(DialogScaleRegionProps{std::move(w)});
  if (!content_width) {
    // Around the region, so that the card, its close button and the region sit where the rule puts the card.
    const WidthRule rule = spec.width_rule == DialogWidthRule::Narrow ? WidthRule::narrow() : WidthRule::wide();
    w = UiWidgetBox::make<RelativeBox>(RelativeBoxProps{.child = std::move(w), .size = rule});
  }
  // Takes the whole window less the outer margin, so that the card sits in its middle.
  w = UiWidgetBox::make<Center>(CenterProps{Axes::BOTH, std::move(w)});
  w = with_outer_margin(std::move(w), spec.mask_close);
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
  return Dialog::show(anchor, UiNode::create(), klib::DataNotifier<bool>(), klib::DataNotifier<>(), std::move(props));
}

UiDialogRef show_bare_dialog(UiWidgetBox content, DialogProps settings, const UiNode& anchor) {
  UiNode node = UiNode::create();
  klib::DataNotifier<bool> feedback;
  klib::DataNotifier<> on_closed;
  std::vector<UiWidgetBox> column;
  column.push_back(UiWidgetBox::make<Center>(CenterProps{0, std::move(content)}));
  UiWidgetBox w = flex_line(false, FlexMainAlign::Start, 0, std::move(column));
  w = StyledBoxRaw::padded(BoxInsets{12, 12, 12, 12}, std::move(w));
  // No select region: the content has no text of its own to select, and one over the whole frame would take
  // the taps on the margin around the content, which are the mask's and close the dialog.
  w = SafeAreaRaw::new_boxed(std::move(w), true);
  if (settings.on_close) {
    w = with_close_button(std::move(w), settings.on_close, UiDialogRef{on_closed, node, feedback});
  }
  settings.child = std::move(w);
  return Dialog::show(anchor, std::move(node), std::move(feedback), std::move(on_closed), std::move(settings));
}

}  // namespace kgui
