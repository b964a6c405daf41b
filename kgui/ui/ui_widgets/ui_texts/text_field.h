#pragma once

// TextField: the toolkit's single-line editable text field. It owns one shaped line (`EdState::ed`), shows a
// dimmed placeholder while the line is empty, draws its background and underline, the selection band, the
// line scrolled so the caret stays in view, and a caret that blinks by rewriting its recorded vertices.
//
//   TextFieldProps props;
//   props.placeholder = UiStr("Search");
//   props.on_change = [](std::string_view text, TextOnChangeFrom from) { search(text); };
//   props.on_commit = [](std::string_view text, const UiContextMeta&) { open(text); };
//   auto field = UiWidgetBox::make<TextField>(std::move(props));
//   ...
//   field_ref.clear_text();   // empties it at once, one undoable step, announced to nobody
//
// Texts from outside (the props' initial `text`, any holder setting `st.st.new_text`) are taken at the next
// prepare, where the font and scale are known: the initial text is not recorded as an edit and is announced
// once; later replacements are one undoable step, also announced once. `clear_text` is for a holder that has
// already taken the empty text into its own state, so it announces nothing. Editing itself is the
// editing core's (text_ed_common.h); the field supplies its geometry and the field-side steps through
// `TextEdField`, and maps events to the core's operations (`on_event`): keys through the key bindings, typed
// text (leading control characters each run as a command, in order), pointer gestures, the wheel, focus and
// the input method's composition string.
//
// Callbacks are taken out of the props while they run and put back afterwards, unless the callback stored a
// new one meanwhile (the new one stays). Lengths are logical units; the line is shaped in device pixels.
// Main thread only; not movable once made (the editing core keeps a reference to it).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kgui/text/text_edit_ev_manager/text_edit_ev_manager.h"
#include "kgui/ui/keyboard_event.h"
#include "kgui/ui/text_input_request.h"
#include "kgui/ui/theme/text_style.h"
#include "kgui/ui/ui_context/render_operations.h"
#include "kgui/ui/ui_context/text_style_source.h"
#include "kgui/ui/ui_context/ui_context_data.h"
#include "kgui/ui/ui_str.h"
#include "kgui/ui/ui_widget/ui_widget.h"
#include "kgui/ui/ui_widget/ui_widget_list.h"
#include "kgui/ui/ui_widgets/ui_icon/icon.h"
#include "kgui/ui/ui_widgets/ui_texts/text_ed_common.h"
#include "kgui/ui/ui_widgets/ui_texts/text_ed_common_preedit.h"
#include "kgui/ui/ui_widgets/ui_texts/text_ed_common_with_selector.h"
#include "kgui/ui/ui_widgets/ui_texts/text_selector/text_selector.h"

namespace kgui {

// Where a change came from: the user (Edit) or a text set from outside (SetText).
using TextOnChangeFrom = TextChangeOrigin;

// The label a soft keyboard would show on its return key; carried only.
enum class ReturnKeyType : uint8_t { Default = 0, Go = 1, Next = 2, Search = 3, Send = 4, Done = 5, Continue = 6 };

class TextField;

// What `on_ev` hears: a copy of an ArrowUp or ArrowDown key event (pressed or released), or a focus change.
struct TextFieldEv {
  enum class Kind : uint8_t { Key = 0, Focused = 4, Blurred = 5 };
  Kind kind = Kind::Key;
  std::optional<KeyboardEvent> key;
};

struct TextFieldProps {
  bool disabled = false;
  bool no_decoration = false;
  // Keys reach the field while nothing is focused; the first press takes the focus.
  bool input_layer_fallback = false;
  bool ime_disabled = false;
  bool accept_tab = false;
  ReturnKeyType return_key_type = ReturnKeyType::Default;
  std::optional<FieldPadding> padding;  // 5 on every side when absent
  std::optional<std::string> text;      // the initial text; moved into the state by the constructor
  std::optional<UiStr> placeholder;
  std::unique_ptr<TextStyleSource> text_style = std::make_unique<UiTextStyleEmpty>();
  std::function<void(std::string_view text, TextOnChangeFrom from)> on_change;
  std::function<void(TextField& field, TextOnChangeFrom from)> on_change_full;
  std::function<void(std::string_view text, const UiContextMeta& meta)> on_commit;
  std::function<void(const TextFieldEv& ev, TextField& field, UiWidgetAncestors& ancestors, UiContext& ctx)> on_ev;
  // Sees every key event first; true consumes it.
  std::function<bool(TextField& field, const KeyboardEvent& key)> intercept_key_ev;
};

// What the platform's input method was last told: the text of a window ending at the caret, where it starts,
// and the composed length; `ver` is the version of the last platform text-input request seen.
struct TextInputSyncState {
  std::string text;
  std::optional<uint32_t> ver;
  uint32_t start = 0;
  uint32_t marked_len = 0;
};

// The field's children: the clear button, then the text selector, each while shown.
class TextFieldChildren final : public ChildRecord {
 public:
  explicit TextFieldChildren(TextField& field) : field_(field) {}

 protected:
  size_t field_count() const override { return 2; }
  UiWidget* field(size_t k) const override;
  const char* field_name(size_t k) const override { return k == 0 ? "clear_btn" : "selector"; }

 private:
  TextField& field_;
};

class TextField final : public UiWidget, public TextEdField {
 public:
  explicit TextField(TextFieldProps props);
  TextField(TextField&&) = delete;

  // Empties the line as one undoable step without calling the change callbacks. Before the first prepare (no
  // font yet) the empty text is queued instead and announced with the first prepare, as an initial text is.
  void clear_text();

  TextFieldProps props;
  struct State {
    bool t_style_inited = false;
    TextStyle t_style;
    std::optional<FontProperties> font;  // the line's font since the first prepare
    EdState st{TextLine("", FontProperties{}, 16.0f)};
    std::optional<TextLine> placeholder;
    ImePreeditState ime_preedit;
    TextInputSyncState sync_st;
    float last_lay_w = -1;
    Color caret_color;
    // Selection band spans in line coordinates (logical units).
    std::vector<std::pair<float, float>> selections;
    // The recorded caret quad, rewritten in place by the blink.
    std::optional<CtxVertexsBufId> caret_vs;
    // The touch selection's handles and options bar: a child while shown.
    bool show_selector = false;
    TextSelector selector{TextSelectorProps{}, text_ed_selector_tys()};
    Rect rect;  // the node rectangle at the last place
    // The clear button: made at the first place that needs it, shown (a child) one frame later.
    bool show_clear_btn = false;
    struct ClearBtn {
      float icon_size = 0;
      OptionalChild<UiWidgetBox> widget;
      Icon* icon = nullptr;  // inside `widget`
    } clear_btn;
  } st;

  // The content rectangle: the node rectangle inset by the padding.
  Rect content_rect() const { return ed().content_rect(); }
  // Where the line is drawn: the content rectangle less the clear button while it shows.
  Rect line_rect(float scale) const { return ed().line_rect(scale); }
  // The caret rectangle over the line box (logical units, window coordinates).
  Rect caret_rect(float scale) const;

  std::string debug() const override;
  const UiNode& ui_node() const override { return node_; }
  AnyRef as_any() override { return AnyRef::of(*this); }
  // The clear button and the selector, each while shown.
  UiWidgetList& children() override { return children_; }
  void broadcast_message(AnyRef message) override;
  // While a selection exists the field's passes see IsAnyWgSelecting.
  void apply_context(UiContextMeta& meta, ContextPhase phase) override;
  void prepare(UiContextData& ctx) override;
  // One rule: the height, exactly.
  void size_rules(UiContextMeta& meta, SizeRuleSink& sink) override;
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override;
  void place(const UiWidgetRect& place, UiContextData& ctx) override;
  void render(UiContextData& ctx) override;
  WidgetEventControl on_event(BoxedWidgetEvent event, UiWidgetAncestors& ancestors, UiContext& ctx) override;
  // The caret blink: every 500 ms without a selection, by rewriting the caret's recorded vertices.
  void on_animation_frame(uint64_t now_us, UiWidgetAncestors& ancestors, UiContext& ctx) override;

  // TextEdField.
  const UiNode& node() const override { return node_; }
  Rect placed_rect() const override { return st.rect; }
  FieldPadding padding() const override { return props.padding.value_or(FieldPadding{}); }
  float font_size() const override { return st.t_style.font_size; }
  float line_height_ratio() const override { return st.t_style.line_height_ratio; }
  bool clear_button_shown() const override { return st.show_clear_btn; }
  void show_handles(Rect anchor_end, Rect caret_end) override;
  void hide_handles() override;
  void notify_change(TextChangeOrigin origin) override;
  void notify_edit() override;
  void sync_ime_cursor_rect(UiContext& ctx) override;
  void update_selection_rects(UiContext& ctx) override;
  void sync_text_before_caret(std::string_view before, uint32_t marked_len) override;

  // The field's height: vertical padding plus one line.
  float height() const;
  // What the selector's handles and options bar ask (text_ed_common_with_selector.h).
  void on_selector_event(const SelectorEvent& event, UiContext& ctx);

 private:
  TextEdCommon ed() const { return {const_cast<EdState&>(st.st), const_cast<TextField&>(*this)}; }
  // Builds the line from a text set from outside (none: the first, empty one), the caret at its end; `record`
  // makes it an undoable step, `notify` announces it once as SetText.
  void take_text(std::optional<std::string> text, bool record, bool notify);
  void take_focus();
  // The line index under window x.
  uint32_t index_at_x(float x, float scale) const;
  // Runs one edit command (`touch`: it came from a touch screen); false when the event should be passed on.
  bool run_cmd(const TextEditCmd& cmd, bool touch, UiContext& ctx);
  WidgetEventControl on_key(BoxedWidgetEvent event, UiWidgetAncestors& ancestors, UiContext& ctx);
  WidgetEventControl on_text(std::string_view text, UiWidgetAncestors& ancestors, UiContext& ctx);
  void on_focus_change(bool focused, UiContext& ctx);
  // The marked-text protocol (`TextInputRequest`); inconsistent requests change nothing.
  void on_text_input_request(const TextInputRequest& req, UiWidgetAncestors& ancestors, UiContext& ctx);
  // Whether the platform's snapshot still describes the line and the input context.
  bool snapshot_consistent(const TextInputSnapshot& snap) const;
  // Replaces the line bytes [lo, hi) (64-bit ends, unchecked) with `text`; false when the range is not a
  // forward range of character boundaries within the line.
  bool replace_range(uint64_t lo, uint64_t hi, std::string_view text, UiContext& ctx);
  WidgetEventControl on_wheel(BoxedWidgetEvent event);
  // Makes, resizes and (one frame late) shows or drops the clear button; places it when shown.
  void place_clear_btn(UiContextData& ctx);
  // Sizes the composition box and places it above the caret, inside the current clip.
  // The largest scroll that leaves no empty space right of the line's end.
  float max_scroll(float scale) const;
  // Calls `on_ev` (taken out while it runs).
  void tell_ev(const TextFieldEv& ev, UiWidgetAncestors& ancestors, UiContext& ctx);

  UiNode node_ = UiNode::create();
  float last_scale_ = 1;
  TextFieldChildren children_{*this};
  friend class TextFieldChildren;
};

}  // namespace kgui
