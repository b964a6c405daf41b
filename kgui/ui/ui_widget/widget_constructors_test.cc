// What each widget constructor leaves in its node: event interest, status mark and touch flags. Widgets of
// other folders add their rows here.

#include <gtest/gtest.h>

#include <functional>

#include "kgui/ui/theme/theme_cache.h"
#include "kgui/ui/ui_widget/empty_box.h"
#include "kgui/ui/ui_widgets/bar_widgets/slider.h"
#include "kgui/ui/ui_widgets/checkbox/checkbox.h"
#include "kgui/ui/ui_widgets/layout_containers/content_width.h"
#include "kgui/ui/ui_widgets/layout_containers/flex_container.h"
#include "kgui/ui/ui_widgets/layout_containers/relative_to.h"
#include "kgui/ui/ui_widgets/layout_containers/responsive.h"
#include "kgui/ui/ui_widgets/layout_containers/size_transition_box.h"
#include "kgui/ui/ui_widgets/option_list.h"
#include "kgui/ui/ui_widgets/scroll_containers/scroll_box.h"
#include "kgui/ui/ui_widgets/slanted_switcher.h"
#include "kgui/ui/ui_widgets/ui_boxs/on_event_child.h"
#include "kgui/ui/ui_widgets/ui_boxs/safe_area.h"
#include "kgui/ui/ui_widgets/ui_boxs/simple_boxes.h"
#include "kgui/ui/ui_widgets/ui_boxs/styled_box.h"
#include "kgui/ui/ui_widgets/ui_boxs/theme_box.h"
#include "kgui/ui/ui_widgets/ui_boxs/view_mask_box.h"
#include "kgui/ui/ui_widgets/ui_buttons/styled_buttons.h"
#include "kgui/ui/ui_widgets/ui_icon/icon.h"
#include "kgui/ui/ui_widgets/ui_popups/pop_confirm.h"
#include "kgui/ui/ui_widgets/ui_popups/popup.h"
#include "kgui/ui/ui_widgets/ui_texts/select_region.h"
#include "kgui/ui/ui_widgets/ui_texts/text.h"
#include "kgui/ui/ui_widgets/ui_texts/text_field.h"
#include "kgui/ui/ui_widgets/ui_texts/text_selector/text_selector.h"
#include "kgui/ui/ui_widgets/updater_widget/slider_updater.h"

namespace kgui::widget_constructors_test {
namespace {

// The loop also uses this pair as the mask for a node's status, so any other status bit a
// constructor sets goes unchecked.
constexpr uint16_t kDirtyTree = UiNodeStatus::DIRTY | UiNodeStatus::TREE_CHANGED;
// A row that expects this value also proves that DIRTY is unset, because the mask keeps that bit
// in the comparison. Rows that spell DIRTY | kFresh expect the same value as kDirtyTree.
constexpr uint16_t kFresh = UiNodeStatus::TREE_CHANGED;  // a new node that nobody marked

// A selector binding without options or effects.
struct NoOptionsTys final : TextSelectorTys {
  std::vector<SelectorOptionSpec> default_options() const override { return {}; }
  // Empty because the table only constructs the TextSelector and sends it no events.
  void on_selector_event(const SelectorEvent&, UiWidgetAncestors&, UiContext&) const override {}
} const kNoOptions;

// The callback is set in both variants, so the disabled flag alone decides between the rows that
// expect interest 0x06 and 0. The row without on_change uses default props instead.
SliderProps slider_props(bool disabled) {
  SliderProps props;
  props.disabled = disabled;
  // Returning true tells the slider to take the new value. No row gets that far, since the loop
  // sends no gestures.
  props.on_change = [](float, float, bool, Slider&, UiWidgetAncestors&, UiContext&) { return true; };
  return props;
}

// The items and ensure_visible are the only things that vary between the list rows. Turning
// ensure_visible on raises the expected interest from 0x15 to 0x35, which is the one extra bit
// 0x20.
UiWidgetBox option_list_of(std::vector<int> items, bool ensure_visible = false) {
  OptionListProps<int, int, EmptyBox> props;
  props.items = std::move(items);
  props.ensure_visible = ensure_visible;
  // The three functions return the item itself, answer false, and build an EmptyBox, so the
  // expected values cannot come from anything the children do.
  props.inflator =
      WidgetInflatorFns<int, int, EmptyBox>{[](const int& v, size_t) { return v; }, [](const int&) { return false; },
                                            [](int&, size_t) { return EmptyBox(); }};
  // The template arguments have to match those of props above, because the widget takes over
  // exactly that props type.
  return UiWidgetBox::make<OptionList<int, int, EmptyBox>>(std::move(props));
}

// Everything but the trigger stays at its default, so the differing interest of the three popup
// rows, 0x02, 0x04 and 0, comes from the trigger alone.
UiWidgetBox popup_with(PopupTrigger trigger) {
  PopupRawProps props;
  props.trigger = trigger;
  return UiWidgetBox::make<PopupRaw>(std::move(props));
}

// No pass, event or parent touches a widget before it is checked, so the numbers describe the
// constructor's work alone. A constructor that changes its interest, dirty mark or touch flags
// must have its row changed with it.
TEST(WidgetConstructors, InterestStatusAndFlags) {
  struct Row {
    // Printed when an expectation fails; it is the only way to tell which row went wrong.
    const char* name;
    // Deferred, so a widget is built when the loop reaches its row and is gone before the next one
    // is built.
    std::function<UiWidgetBox()> make;
    // Compared as a whole, so one bit too many fails just like a missing bit.
    uint16_t interest;
    // Holds only bits of kDirtyTree, since the node's status is masked with it before the
    // comparison.
    uint16_t status;
    uint8_t flags;
  };
  // Columns are name, factory, interest, status and touch flags. Take the slider with on_change:
  // 0x06 is the HOVER | GESTURES that its constructor adds, and 0x30 the touch flags, which it
  // sets for a disabled slider too. That is why the disabled row drops to interest 0 but keeps
  // 0x30.
  const Row rows[] = {
      {"StyledBoxRaw::new", [] { return StyledBoxRaw::new_boxed({}); }, 0, kDirtyTree, 0},
      {"StyledBoxRaw::boxed", [] { return StyledBoxRaw::boxed(EmptyBox::new_widget_ref()); }, 0, kDirtyTree, 0},
      {"centered_styled_box", [] { return centered_styled_box(EmptyBox::new_widget_ref(), {}); }, 0, kDirtyTree, 0},
      {"Card::new", [] { return Card::new_boxed({}); }, 0x07, kDirtyTree, 0x20},
      {"FlexContainerRaw::new",
       [] {
         // The pair holds a single EmptyBox, and the container's other props stay at their
         // defaults.
         return UiWidgetBox::make<FlexColumnPair>(
             FlexColumnPair::Props{{}, UiWidgetListPair<UiWidgetBox>(EmptyBox::new_widget_ref())});
       },
       0, kDirtyTree, 0},
      {"FlexedBox::new", [] { return UiWidgetBox::make<FlexedBox>(FlexedBoxProps{}); }, 0, kDirtyTree, 0},
      {"Center::new", [] { return UiWidgetBox::make<Center>(CenterProps{}); }, 0, kDirtyTree, 0},
      {"EmptyBox::new_widget_ref", [] { return EmptyBox::new_widget_ref(); }, 0, kDirtyTree, 0},
      {"ThemeCache::new", [] { return UiWidgetBox::make<ThemeCache<EmptyBox>>(EmptyBox()); }, 0, kDirtyTree, 0},
      {"ThemeBox", [] { return ThemeBox::new_boxed({}, EmptyBox::new_widget_ref()); }, 0, kDirtyTree, 0},
      {"SafeArea::new_boxed", [] { return SafeArea::new_boxed(EmptyBox::new_widget_ref()); }, 0, kDirtyTree, 0},
      {"ViewMaskBox::new", [] { return ViewMaskBox::new_boxed({.ev_flags = 0x17}); }, 0x17, kFresh, 0},
      {"OnEventChild", [] { return UiWidgetBox::make<OnEventChild>(); }, 0, kFresh, 0},
      {"ButtonRaw::new", [] { return ButtonRaw<ButtonOnClick>::new_boxed({}); }, 0x16, kDirtyTree, 0},
      {"ButtonRaw::new (full handler)", [] { return ButtonRaw<ButtonOnClickFull>::new_boxed({}); }, 0x16, kDirtyTree,
       0},
      {"styled_button", [] { return styled_button(ButtonStyleKind::Warn, EmptyBox::new_widget_ref(), {}); }, 0x16,
       kDirtyTree, 0},
      {"IconButtonRaw::new", [] { return IconButtonRaw::make({}).boxed(); }, 0x16, kDirtyTree, 0},
      {"Icon", [] { return UiWidgetBox::make<Icon>(IconProps{}); }, 0, kFresh, 0},
      {"Slider::new with on_change", [] { return Slider::new_boxed(slider_props(false)); }, 0x06, kDirtyTree, 0x30},
      {"Slider::new disabled", [] { return Slider::new_boxed(slider_props(true)); }, 0, kDirtyTree, 0x30},
      {"Slider::new without on_change", [] { return Slider::new_boxed({}); }, 0, kDirtyTree, 0x30},
      {"TextRaw::from_ui_str", [] { return TextRaw::from_ui_str_boxed("a"); }, 0x14, UiNodeStatus::DIRTY | kFresh, 0},
      {"TextRaw::new not selectable", [] { return TextRaw::new_boxed({}); }, 0, UiNodeStatus::DIRTY | kFresh, 0},
      {"TextRaw::from_lc_key",
       [] {
         // The from_tr_id_boxed row below uses the same 44 but expects no interest, so the two
         // factories differ in what they listen to and not just in their arguments.
         return UiWidgetBox::make<TextRaw>(TextRaw::from_lc_key({44, {}}));
       },
       0x14, UiNodeStatus::DIRTY | kFresh, 0},
      {"TextRaw::from_tr_id_boxed", [] { return TextRaw::from_tr_id_boxed(44); }, 0, UiNodeStatus::DIRTY | kFresh, 0},
      {"TextRaw::from_props_boxed", [] { return TextRaw::from_props_boxed("a"); }, 0, UiNodeStatus::DIRTY | kFresh, 0},
      {"SelectorHandle::new", [] { return UiWidgetBox::make<SelectorHandle>(); }, 0x04, kFresh, 16},
      {"SelectorOptions::new", [] { return UiWidgetBox::make<SelectorOptions>(std::span<const SelectorOptionSpec>{}); },
       0x07, kFresh, 32},
      {"TextSelector::new", [] { return UiWidgetBox::make<TextSelector>(TextSelectorProps{}, kNoOptions); }, 0x17,
       kFresh, 33},
      {"SlantedSwitcher::new", [] { return SlantedSwitcher::new_boxed({.options = {"a"}}); }, 0x17, kDirtyTree, 0},
      // The inner button's node has the button's 0x16.
      {"CheckboxRaw::new", [] { return UiWidgetBox::make<CheckboxRaw>(CheckboxRawProps{}); }, 0,
       UiNodeStatus::DIRTY | kFresh, 0},
      {"Responsive::new",
       [] {
         // Built in steps because the child is handed over through reset, which a braced
         // initializer cannot do inline.
         ResponsiveProps<EmptyBox> props;
         props.child.reset(new EmptyBox());
         return UiWidgetBox::make<Responsive<EmptyBox>>(std::move(props));
       },
       0x40, kDirtyTree, 0},
      {"ContentWidth", [] { return UiWidgetBox::make<ContentWidth>(EmptyBox::new_widget_ref()); }, 0, kDirtyTree, 0},
      {"RelativeTo",
       [] {
         // Only the child is given; the second member is left empty, so the row covers the plain
         // wrapper.
         return UiWidgetBox::make<RelativeTo>(RelativeToProps{EmptyBox::new_widget_ref(), {}});
       },
       0, kDirtyTree, 0},
      {"RelativeBox", [] { return UiWidgetBox::make<RelativeBox>(RelativeBoxProps{}); }, 0, kDirtyTree, 0},
      {"SizeTransitionBox::new", [] { return UiWidgetBox::make<SizeTransitionBox>(SizeTransitionBoxProps{}); }, 0,
       kDirtyTree, 0},
      // The wrapper answers with its widget's node.
      {"UpdaterWidget around a Slider",
       [] { return UiWidgetBox(std::make_unique<SliderUpdater>(std::in_place, slider_props(false))); }, 0x06,
       kDirtyTree, 0x30},
      {"PopupRaw::new Hover", [] { return popup_with(PopupTrigger::Hover); }, 0x02, kDirtyTree, 0},
      {"PopupRaw::new Tap", [] { return popup_with(PopupTrigger::Tap); }, 0x04, kDirtyTree, 0},
      {"PopupRaw::new None", [] { return popup_with(PopupTrigger::None); }, 0, kDirtyTree, 0},
      {"PopConfirm::new", [] { return UiWidgetBox::make<PopConfirm>(PopConfirmProps{}); }, 0x14, kDirtyTree, 0},
      {"TextField::new", [] { return UiWidgetBox::make<TextField>(TextFieldProps{}); }, 0x57, kDirtyTree, 4},
      {"TextField::new with input_layer_fallback",
       [] { return UiWidgetBox::make<TextField>(TextFieldProps{.input_layer_fallback = true}); }, 0x457, kDirtyTree, 4},
      {"TextField::new disabled", [] { return UiWidgetBox::make<TextField>(TextFieldProps{.disabled = true}); }, 0,
       kDirtyTree, 0},
      // Drags along the axis, or in any direction with elastic overscroll.
      {"ScrollBox::new", [] { return ScrollBoxV::new_boxed({}); }, 0x31, kDirtyTree, 8},
      {"ScrollBox::new_horizontal", [] { return ScrollBoxH::new_boxed({}); }, 0x31, kDirtyTree, 4},
      {"ScrollBox::new overscroll", [] { return ScrollBoxV::new_boxed({.overscroll = true}); }, 0x31, kDirtyTree, 16},
      {"OptionList::new",
       [] {
         // Two items here and none in the next row, with the same expected values: the list's
         // interest must not depend on whether it has content.
         return option_list_of({1, 2});
       },
       0x15, kDirtyTree, 0},
      {"OptionList::new empty", [] { return option_list_of({}); }, 0x15, kDirtyTree, 0},
      {"ScrollBox::new overscroll false", [] { return ScrollBoxV::new_boxed({.overscroll = false}); }, 0x31, kDirtyTree,
       8},
      {"SelectRegion::boxed", [] { return SelectRegion::boxed(EmptyBox::new_widget_ref()); }, 0x17, kDirtyTree, 0x20},
      // Reveal requests reach the list's path only through request interest on the list itself.
      {"OptionList::new ensure_visible", [] { return option_list_of({1}, true); }, 0x35, kDirtyTree, 0},
  };
  // EXPECT checks do not stop the loop, so one run reports every row that is off.
  for (const Row& row : rows) {
    // Must stay in scope for the whole iteration, because node below is a reference obtained
    // through this box.
    UiWidgetBox w = row.make();
    // Read through the box, so a row also covers which node a wrapping widget answers with.
    const UiNode& node = w.ui_node();
    EXPECT_EQ(node.interest(), row.interest) << row.name;
    // Masked so that status bits outside the pair cannot fail a row.
    EXPECT_EQ(node.status() & kDirtyTree, row.status) << row.name;
    EXPECT_EQ(node.cell().touch_flags, row.flags) << row.name;
    // Building a widget must not attach its node anywhere, even for the rows that wrap a child.
    EXPECT_FALSE(node.parent()) << row.name;
  }
}

}  // namespace
}  // namespace kgui::widget_constructors_test
