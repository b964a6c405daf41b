/*
 * Routes what a text field's selection handles and option bar report back into that field. The
 * binding finds the field by walking the sender's ancestors, and the field then either maps the
 * handle positions to text indices or runs the chosen edit through TextEdCommon. Both directions
 * share the field's show_selector flag, which also decides whether the selector is among its
 * children, so switching it dirties the node.
 */
#include "kgui/ui/ui_widgets/ui_texts/text_ed_common_with_selector.h"

#include <algorithm>

#include "kgui/ui/ui_widgets/ui_texts/text_field.h"
#include "klib/macros/fatal.h"

namespace kgui {
namespace {

// The toolkit's texts "Clear", "Copy", "Cut" and "Paste".
constexpr uint32_t kTextClear = 3, kTextCopy = 44, kTextCut = 12, kTextPaste = 41;

struct TextEdCommonSelectorTys final : TextSelectorTys {
  std::vector<SelectorOptionSpec> default_options() const override {
    return {{uint8_t(FieldSelectorOption::Clear), kTextClear},
            {uint8_t(FieldSelectorOption::Copy), kTextCopy},
            {uint8_t(FieldSelectorOption::Cut), kTextCut},
            {uint8_t(FieldSelectorOption::Paste), kTextPaste}};
  }
  void on_selector_event(const SelectorEvent& event, UiWidgetAncestors& ancestors, UiContext& ctx) const override {
    for (size_t i = 0; i < ancestors.len(); ++i) {
      if (TextField* field = ancestors.get(i)->as_any().downcast<TextField>()) {
        field->on_selector_event(event, ctx);
        return;
      }
    }
    klib::fatal("internal error: a text field's selector outside its field");
  }
};

const TextEdCommonSelectorTys kTys;

}  // namespace

const TextSelectorTys& text_ed_selector_tys() { return kTys; }

// Can be called again while the selector is shown: the area and handle boxes are then refreshed
// without another dirty mark.
void TextField::show_handles(Rect anchor_end, Rect caret_end) {
  if (!st.show_selector) {
    st.show_selector = true;
    node_.mark_dirty(true);
  }
  st.selector.props.vis_area = st.selector.props.select_area = st.rect;
  st.selector.set_handle_boxes(anchor_end, caret_end);
}

void TextField::hide_handles() {
  if (!st.show_selector) return;
  st.show_selector = false;
  node_.mark_dirty(true);
}

void TextField::on_selector_event(const SelectorEvent& event, UiContext& ctx) {
  EdState& s = st.st;
  TextEdCommon e = ed();
  switch (event.kind) {
    case SelectorEvent::Kind::HandlesMoved: {
      const uint32_t a = index_at_x(event.start.x, ctx.meta.scale), b = index_at_x(event.end.x, ctx.meta.scale);
      const uint32_t lo = std::min(a, b), hi = std::max(a, b);
      // The caret may lie on either side of the anchor, so both pairs are compared in sorted
      // order: anchor 7 with caret 3 equals handles at 3 and 7, and no new selection is made.
      const bool same = s.selection && lo == std::min(*s.selection, s.caret) && hi == std::max(*s.selection, s.caret);
      if (!same) e.select_to(true, lo, hi, ctx);
      break;
    }
    case SelectorEvent::Kind::OptionChosen:
      switch (FieldSelectorOption(event.key)) {
        case FieldSelectorOption::Copy:
          s.his.commit();
          e.copy_selection();
          // Returns instead of breaking, which skips the hide_handles() that the three edits
          // reach.
          return;
        case FieldSelectorOption::Clear: e.delete_all(ctx); break;
        case FieldSelectorOption::Cut:
          s.his.commit();
          e.cut_selection(ctx);
          break;
        case FieldSelectorOption::Paste:
          s.his.commit();
          e.paste(ctx);
          break;
      }
      hide_handles();
      break;
    case SelectorEvent::Kind::Dismiss: hide_handles(); break;
  }
}

}  // namespace kgui
