#pragma once

// TextRaw: the toolkit's text display widget: one text, wrapped to the width it is given, optionally cut
// after `max_line` lines or at the placed height with the last visible line ending in "...". Buttons,
// dialogs, option lists, switchers and the game's panels build their labels from it.
//
//   UiWidgetBox title = TextRaw::from_ui_str_boxed("Scenes");           // selectable, theme text style
//   UiWidgetBox label = TextRaw::from_tr_id_boxed(40);                  // a button's label: plain "Save"
//   TextRawProps props = TextRaw::props_of(LcText{...});
//   props.max_line = 2;
//   props.text_overflow = TextOverflow::Ellipsis;
//   UiWidgetBox note = TextRaw::new_boxed(std::move(props));
//
// Style and text are resolved once per initialisation, not per frame: prepare captures the style source
// against the theme and installs the text when the context reports a theme, language or similar change
// (mask 0x5E) or a `StyleChanged` message arrived; a change of scale alone rebuilds the paragraph at
// the new pixel size without capturing again. Measure and place go through a width-keyed size cache
// (lay_res_cache.h), so a flex parent trying many widths shapes the text once per half-pixel width.
//
// A selectable label is selected with the pointer and keys (Ctrl+A, Ctrl+C, Shift+arrows); a long press on a
// touch screen also shows its selector (text_selector/: two drag handles and a "Copy" bar), the text's only
// child while shown, drawn in a row above the window's content.
//
// Lengths are logical pixels here; the paragraph works in device pixels (logical x scale). Installing a
// different text drops the selection, so no stored offset can lie beyond the text. Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kgui/text/lay_res_cache/lay_res_cache.h"
#include "kgui/text/text_edit_ev_manager/text_edit_ev_manager.h"
#include "kgui/text/text_ellipsis/text_ellipsis.h"
#include "kgui/ui/theme/text_style.h"
#include "kgui/ui/theme/theme_color.h"
#include "kgui/ui/ui_context/text_style_source.h"
#include "kgui/ui/ui_str.h"
#include "kgui/ui/ui_widget/ui_widget.h"
#include "kgui/ui/ui_widget/ui_widget_list.h"
#include "kgui/ui/ui_widgets/ui_texts/selectable_text.h"
#include "kgui/ui/ui_widgets/ui_texts/text_selector/selector_event.h"

namespace kgui {

enum class TextOverflow : uint8_t { None = 0, Ellipsis = 1 };
// The shrink rule reported to a flex parent: Auto and ShrinkX horizontal, Shrink both axes, None no rule.
enum class TextShrink : uint8_t { Auto = 0, None = 1, Shrink = 2, ShrinkX = 3 };

// Sent to a text to hide its selector (handles and options bar); the selection stays.
struct TextSelectorClose {};

class TextSelector;

// A text's selector while it has one: its only child while shown. Created on the first request to show it and
// kept for the text's life.
class SelectorSlot final : public UiWidgetList {
 public:
  SelectorSlot();
  SelectorSlot(SelectorSlot&&) noexcept;
  SelectorSlot& operator=(SelectorSlot&&) noexcept;
  ~SelectorSlot() override;
  std::string debug() const override;
  std::optional<AnyRef> as_any() override;
  size_t len() const override { return shown ? 1 : 0; }
  UiWidget& get_mut(size_t i) override;

  bool shown = false;  // implies `selector`
  std::unique_ptr<TextSelector> selector;
};

// A text whose marked byte ranges are drawn in one highlight colour, optionally a weight step bolder (the
// scene list's names with the searched letters marked). Ranges sorted by start, as the paragraph's marker
// styler takes them.
struct TextWgText1ColorMarker {
  bool bolder = false;
  ThemeColor color;
  UiStr text;
  std::vector<std::pair<uint32_t, uint32_t>> pieces;
};

// What a label shows: a plain text, or one with marked pieces.
using TextSource = std::variant<UiStr, TextWgText1ColorMarker>;

struct TextRawProps {
  TextSource text;
  std::unique_ptr<TextStyleSource> style = std::make_unique<UiTextStyleEmpty>();
  uint32_t max_line = 0xFFFFFFFF;
  bool selectable = false;
  TextOverflow text_overflow = TextOverflow::None;
  TextShrink shrink = TextShrink::Auto;
};

// One stretch of selected glyphs on a line, relative to the widget's origin (logical px).
struct SelectionRun {
  float left = 0, top = 0, right = 0;
  friend bool operator==(const SelectionRun&, const SelectionRun&) = default;
};

// The effective value of every property of `source` against the context's theme.
TextStyle capture_text_style(const TextStyleSource& source, const UiContextMeta& meta);

class TextRaw final : public UiWidget, public SelectableText {
 public:
  explicit TextRaw(TextRawProps props);
  // A selectable label of `text` in the theme's text style.
  static TextRawProps props_of(UiStr text);
  static TextRaw from_ui_str(UiStr text) { return TextRaw(props_of(std::move(text))); }
  static UiWidgetBox from_ui_str_boxed(UiStr text) { return new_boxed(props_of(std::move(text))); }
  // A selectable label of the localised text `key`.
  static TextRaw from_lc_key(LcText key) { return from_ui_str(UiStr(std::move(key))); }
  // A plain (not selectable) label of `text`, or of the toolkit's or game's text `id`: what a button, a menu
  // row or any other pressable widget shows. A selectable label takes pointer gestures and the focus, so a
  // press on it would never reach the widget it labels.
  static TextRaw from_props(UiStr text);
  static TextRaw from_tr_id(uint32_t id) { return from_props(UiStr(LcText{id, {}})); }
  static UiWidgetBox from_props_boxed(UiStr text) { return UiWidgetBox::make<TextRaw>(from_props(std::move(text))); }
  static UiWidgetBox from_tr_id_boxed(uint32_t id) { return UiWidgetBox::make<TextRaw>(from_tr_id(id)); }
  static UiWidgetBox new_boxed(TextRawProps props) { return UiWidgetBox::make<TextRaw>(std::move(props)); }

  UiNode node = UiNode::create();
  TextRawProps props;
  struct State {
    bool text_inited = false;
    TextStyle style;  // captured at the last initialisation
    ParaTextPos select_start;
    std::optional<ParaTextPos> selection;
    std::vector<SelectionRun> selections;
    TextEllipsis text;
    LayResSizeCacheWrappable para_lay_cache;
    Rect rect;  // from the last layout
    SelectorSlot selector;
  } st;

  // The caret of byte `index` as a rectangle in window coordinates, snapped to device pixels.
  Rect caret_rect(uint32_t index, const UiContextMeta& meta) const override;
  // The byte under a point in window coordinates; on a truncated line, at most the kept end.
  uint32_t index_at_point(const UiContextMeta& meta, Offset p) const override;
  // The character under a point, its ends at most the text's length; none on an empty text. On a truncated line
  // a point right of the kept text resolves to the last kept character.
  std::optional<TextRange> index_range_at_point(const UiContextMeta& meta, Offset p) const;
  // Moves the selection's end to `end` (both ends taken back to character starts within the text) and
  // rebuilds the runs: one per stretch of adjacent selected glyphs on a line, never across lines.
  void select_to(uint32_t end, const UiContextMeta& meta);
  void clear_selection();
  // Shows the handles and the options bar over the selection (created on the first call).
  void show_selector(const UiContextMeta& meta);
  // The selection on the clipboard, with the clipboard's feedback; nothing without a selection.
  void copy_selection();
  // What the text's selector asks for (its handles moved, "Copy" tapped, a tap elsewhere).
  void on_selector_event(const SelectorEvent& event, const UiContextMeta& meta);

  bool is_selectable() const override { return props.selectable; }
  uint32_t text_len() const override { return static_cast<uint32_t>(st.text.para.text.size()); }
  void set_selection(std::optional<std::pair<uint32_t, uint32_t>> selection, const UiContextMeta& meta) override;
  void collect_text(uint32_t start, uint32_t end, SelectTextSink& sink) const override;

  std::string debug() const override;
  const UiNode& ui_node() const override { return node; }
  AnyRef as_any() override { return AnyRef::of(*this); }
  SelectableText* as_selectable_text() override { return this; }
  UiWidgetList& children() override { return st.selector; }
  // While a selection exists the subtree sees IsAnyWgSelecting.
  void apply_context(UiContextMeta& meta, ContextPhase phase) override;
  void prepare(UiContextData& ctx) override;
  void size_rules(UiContextMeta& meta, SizeRuleSink& sink) override;
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override;
  RectPair layout(Rect rect, UiContextData& ctx) override;
  void place(const UiWidgetRect& place, UiContextData& ctx) override;
  void render(UiContextData& ctx) override;
  // Pointer gestures, keys and focus loss drive the selection (text_edit_ev_manager.h).
  WidgetEventControl on_event(BoxedWidgetEvent event, UiWidgetAncestors& ancestors, UiContext& ctx) override;
  void on_message(AnyRef message) override;
  void broadcast_message(AnyRef message) override;

 private:
  // Resolves the props' text and installs it; a different text drops the selection.
  void set_widget_text(const UiContextMeta& meta);
  // The glyphs: every line, or the lines above a truncated one, its kept part and the symbol.
  void render_glyphs(UiContextData& ctx) const;
  void render_selection(UiContextData& ctx) const;
  // Carries out one edit command (those a label has no use for are ignored).
  void run_edit_cmd(const TextEditCmd& cmd, const UiContextMeta& meta);
  // Gives the shown selector's handles the caret boxes of the selection's ends, each to the handle that moves
  // least.
  void update_handles(const UiContextMeta& meta);
};

}  // namespace kgui
