#pragma once

// SelectRegion: a transparent container that makes the selectable texts inside its child one document. A press
// and drag anywhere in it selects from the press point to the pointer across every text between them; a double
// or triple click selects a word or a paragraph; a long press on a touch screen selects a word and shows the
// region's selector (handles and a "Copy" bar); copy puts the selected parts of all texts, one line per text, on
// the clipboard. Size, layout and drawing are the child's.
//
//   UiWidgetBox page = in_select_region(std::move(column));   // wraps unless `column` already is a region
//
// Texts cooperate: a text that finds the region's SelRegionOnLayer for its own layer and row passes pointer and
// key events on (text.h), and the region drives each text through its SelectableText interface.
//
// Text positions name their text by its node, so they survive re-layout. A position whose text has gone (a list
// rebuilt during a selection) resolves to nothing and is dropped; an index beyond a text that shrank is clamped
// to its length.
//
// The walk: only widgets on the layer and row of the first placed widget under the region are searched (so a
// popup inside the region is not), and only those whose rectangles meet the span between the two points; in a
// column the texts between the ends are selected whole. The points are snapped to caret centres in at most
// eight passes before the texts' selections are written. Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kgui/ui/ui_widget/ui_widget.h"
#include "kgui/ui/ui_widget/ui_widget_list.h"
#include "kgui/ui/ui_widgets/ui_texts/text_selector/text_selector.h"

namespace kgui {

class SelectableText;
struct TextEditCmd;

struct SelectRegionProps {
  UiWidgetBox child;
};

// A position in one of the region's texts: a byte offset and the text's node.
struct RegionTextPos {
  uint64_t index = 0;
  UiNode text;
};

class SelectRegion;

// The region's children: the selector first while it is shown, then the child.
class SelectRegionChildren final : public UiWidgetList {
 public:
  SelectRegionChildren(UiWidgetBox child, std::unique_ptr<TextSelector> selector)
      : child(std::move(child)), selector(std::move(selector)) {}
  std::string debug() const override;
  std::optional<AnyRef> as_any() override { return AnyRef::of(*this); }
  size_t len() const override { return shown ? 2 : 1; }
  UiWidget& get_mut(size_t i) override;

  bool shown = false;
  UiWidgetBox child;
  std::unique_ptr<TextSelector> selector;
};

class SelectRegion final : public UiWidget {
 public:
  explicit SelectRegion(SelectRegionProps props);
  static UiWidgetBox boxed(UiWidgetBox child) {
    return UiWidgetBox::make<SelectRegion>(SelectRegionProps{std::move(child)});
  }

  UiNode node = UiNode::create();
  struct State {
    bool dragging = false;
    // Set by place while a selection exists and the context or the subtree changed; cleared with the
    // selections. Nothing in the toolkit reads it yet.
    bool ui_changed_for_select = false;
    std::optional<Offset> drag_start_pos;       // window coordinates
    Offset drag_start_ch_tl;                    // the child's top-left when the drag started
    std::optional<RegionTextPos> select_start;  // the anchor
    std::optional<RegionTextPos> select_end;
  } st;

  bool show_selector() const { return kids_.shown; }
  bool has_selection() const { return st.select_start && st.select_end; }
  UiWidget& child() { return kids_.child; }
  TextSelector& selector() { return *kids_.selector; }

  // Selects between the anchor point `p0` and the focus point `p1` (window coordinates): every selection in the
  // region cleared, then the texts between the points selected. With `keep_start` an existing anchor stays.
  void select_between(Offset p0, Offset p1, bool keep_start, const UiContextData& ctx);
  // Clears the selection of every text in the region (the ends are kept).
  void clear_all_selections(const UiContextData& ctx);
  // The selected parts of the texts between the ends, one line per text; empty without a selection.
  std::string selected_text(const UiContextData& ctx);
  // Puts selected_text on the clipboard with the clipboard's feedback; nothing without a selection.
  void copy(const UiContextData& ctx);
  // Shows the selector with its handles on the ends of the selection.
  void show_selector_at_selection(const UiContextData& ctx);
  // What the selector's handles and bar report (text_selector/selector_event.h).
  void on_selector_event(const SelectorEvent& event, const UiContextData& ctx);

  std::string debug() const override;
  const UiNode& ui_node() const override { return node; }
  AnyRef as_any() override { return AnyRef::of(*this); }
  bool is_select_region() const override { return true; }
  UiWidgetList& children() override { return kids_; }
  // IsAnyWgSelecting while a selection exists; SelRegionOnLayer while placed in the last 16 frames.
  void apply_context(UiContextMeta& meta, ContextPhase phase) override;
  void prepare(UiContextData& ctx) override;
  void size_rules(UiContextMeta& meta, SizeRuleSink& sink) override { child().size_rules(meta, sink); }
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override;
  RectPair layout(Rect rect, UiContextData& ctx) override;
  // During a drag the region's own hit rectangle is registered after the child's, above the texts.
  void place(const UiWidgetRect& place, UiContextData& ctx) override;
  void render(UiContextData& ctx) override;
  WidgetEventControl on_event(BoxedWidgetEvent event, UiWidgetAncestors& ancestors, UiContext& ctx) override;
  void broadcast_message(AnyRef message) override;

 private:
  struct Found {
    UiWidget* widget;
    SelectableText* text;
  };
  // The text a position names, or none when it is gone.
  std::optional<Found> resolve(const RegionTextPos& pos);
  // The caret rectangle of a position (its index clamped to the text), or none when its text is gone.
  std::optional<Rect> caret_of(const RegionTextPos& pos, const UiContextMeta& meta);
  // One pass of select_between (`pass` 0 first; above 7 the final one, which writes the texts' selections).
  void select_pass(Offset p0, Offset p1, bool keep_start, uint32_t pass, const UiContextData& ctx);
  // Clears every selection and drops both ends.
  void clear_all(const UiContextData& ctx);
  // Selects again between the caret centres of the ends; true when both ends still resolve.
  bool reselect(const UiContextData& ctx);
  // Carries out a command; true when the event stops here.
  bool run_cmd(const TextEditCmd& cmd, bool touch, const UiContextData& ctx);
  Offset child_top_left() const;

  SelectRegionChildren kids_;
};

// `child` inside a select region, unless it already is one.
UiWidgetBox in_select_region(UiWidgetBox child);

}  // namespace kgui
