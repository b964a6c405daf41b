#pragma once

// OptionList: a vertical list of options built by an inflator, one row widget per item, in which one row can
// be active (hovered, tapped or reached with the arrow keys) and activated (tap or Enter). Rows are drawn in
// bold, with a common padding and a minimum row height; the active row is highlighted and, with
// `ensure_visible`, revealed by the enclosing scroll box (one that provides ScrollInherited).
//
//   OptionListProps<Item, Value, TextRaw> props;
//   props.items = {...};
//   props.inflator = WidgetInflatorFns<Item, Value, TextRaw>{key, is_disabled, gen_widget};
//   props.on_select = [](auto& list, size_t i, UiWidgetAncestors&, UiContext&) { ... };
//   auto list = std::make_unique<OptionList<Item, Value, TextRaw>>(std::move(props));
//
// Enter activates once per keystroke: on the press; its release and a line feed typed right after it are
// consumed without a second activation. The arrow keys step on their release and wrap at both ends; with
// nothing active either one makes the first row active.
//
// Row boxes are cached: they are measured again only when the width limit moves by more than 0.2 device
// pixels from the last one they were measured at, the rows were rebuilt or the context asks for it (change bit
// 0x20); a vertical move shifts them.
//
// With `ensure_visible` the list's node also takes request interest: the window delivers a reveal request only
// along a path whose target (or a descendant of it) has that interest.

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kgui/app_event/app_event.h"
#include "kgui/app_event/post_app_event.h"
#include "kgui/app_event/recognized_gesture.h"
#include "kgui/ui/keyboard_event.h"
#include "kgui/ui/theme/theme_color.h"
#include "kgui/ui/ui_context/context_values.h"
#include "kgui/ui/ui_widget/size_rules.h"
#include "kgui/ui/ui_widget/ui_widget.h"
#include "kgui/ui/ui_widget/ui_widget_list.h"
#include "klib/macros/fatal.h"

namespace kgui {

template <class Item, class Value, class RowWidget>
struct WidgetInflatorFns {
  std::function<Value(const Item&, size_t)> key;
  std::function<bool(const Item&)> is_disabled;
  std::function<RowWidget(Item&, size_t)> gen_widget;
};

template <class Item, class Value, class RowWidget>
class OptionList;

template <class Item, class Value, class RowWidget>
struct OptionListProps {
  bool ensure_visible = false;
  bool align_center = false;
  BoxInsets padding;
  ThemeColor bg = ThemeColor::val(Color{});  // transparent black: no fill
  std::vector<Item> items;
  std::function<void(OptionList<Item, Value, RowWidget>&, size_t, UiWidgetAncestors&, UiContext&)> on_select;
  std::function<void(RowWidget&, size_t, std::vector<Item>&)> on_active;
  std::optional<WidgetInflatorFns<Item, Value, RowWidget>> inflator;
};

// One laid-out row: the top of its box, the space added above and below to reach the minimum height, and
// the row widget's measured size.
struct OptionRowInfo {
  float top = 0;
  float padding_y = 0;
  Size size;
};

// The list's rows as its children.
template <class RowWidget>
class OptionRows final : public UiWidgetList {
 public:
  std::string debug() const override { return fmt::format("OptionRows({})", items.size()); }
  std::optional<AnyRef> as_any() override { return AnyRef::of(*this); }
  size_t len() const override { return items.size(); }
  UiWidget& get_mut(size_t i) override {
    if (i >= items.size()) out_of_range(i, items.size());
    return *items[i];
  }
  std::vector<std::unique_ptr<RowWidget>> items;
};

template <class Item, class Value, class RowWidget>
class OptionList final : public UiWidget {
 public:
  using Props = OptionListProps<Item, Value, RowWidget>;

  static constexpr uint8_t kRevealPending = 0x1;
  static constexpr uint8_t kRebuilt = 0x2;
  static constexpr uint8_t kBoxesMeasured = 0x4;

  struct State {
    uint8_t st = 0;
    float wgs_max_width = 0;
    std::optional<float> last_lay_w;
    std::optional<float> last_limit_w;  // the width limit the rows were last measured at
    Offset last_lay_pos;
    std::optional<float> hovered_y;
    BoxInsets padding;
    std::optional<size_t> actived;
    std::vector<OptionRowInfo> wg_infos;
    bool enter_handled = false;  // an Enter press was handled; its release and line feed are consumed
  };

  explicit OptionList(Props p) : props(std::move(p)) {
    if (!props.inflator) klib::fatal("OptionList: built without an inflator");
    for (size_t i = 0; i < props.items.size(); ++i) {
      rows_.items.push_back(std::make_unique<RowWidget>(props.inflator->gen_widget(props.items[i], i)));
    }
    node.cell().status.fetch_or(UiNodeStatus::DIRTY | UiNodeStatus::TREE_CHANGED);
    st.st |= kRebuilt;
    node.add_interest(UiNodeInterest::POINTER | UiNodeInterest::GESTURES | UiNodeInterest::KEYS);
    if (props.ensure_visible) node.add_interest(UiNodeInterest::REQUESTS);
  }
  OptionList(OptionList&&) = delete;

  UiNode node = UiNode::create();
  Props props;
  State st;

  RowWidget& row(size_t i) { return *rows_.items.at(i); }

  std::string debug() const override {
    return fmt::format("OptionList {{ ui_node: UiNode({:#x}), rows: {}, actived: {} }}", node.id(), rows_.items.size(),
                       st.actived ? static_cast<int64_t>(*st.actived) : -1);
  }
  const UiNode& ui_node() const override { return node; }
  AnyRef as_any() override { return AnyRef::of(*this); }
  UiWidgetList& children() override { return rows_; }
  void apply_context(UiContextMeta& meta, ContextPhase) override { meta.push_bold_text(); }

  void prepare(UiContextData& ctx) override {
    for (auto& r : rows_.items) visit_child_prepare(*r, ctx);
  }

  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override {
    const bool again =
        (st.st & kRebuilt) || (meta.changes & kChangedStyle) || !st.last_limit_w ||
        !(*st.last_limit_w == limits.width || std::abs(*st.last_limit_w - limits.width) <= 0.2f / meta.scale);
    if (again) lay_rows(limits, meta);
    float height = 0;
    if (!st.wg_infos.empty()) {
      const OptionRowInfo& last = st.wg_infos.back();
      height = last.top + box_height(last) - st.wg_infos.front().top;
    }
    return sorted(UiLayoutInfo{limits.pos, st.wgs_max_width, height});
  }

  void place(const UiWidgetRect& place, UiContextData& ctx) override {
    place_self(place, ctx);
    const Rect& r = place.reactive;
    if (r.left != st.last_lay_pos.x || r.top != st.last_lay_pos.y) {
      const float dy = r.top - st.last_lay_pos.y;
      st.last_lay_pos = Offset{r.left, r.top};
      if (dy != 0) {
        for (OptionRowInfo& info : st.wg_infos) info.top += dy;
        st.st |= kBoxesMeasured;
      }
    }
    if (!st.last_lay_w) klib::fatal("OptionList: placed before it was measured");
    const float lay_w = *st.last_lay_w;
    const BoxInsets& pad = st.padding;
    const size_t n = std::min(rows_.items.size(), st.wg_infos.size());
    for (size_t i = 0; i < n; ++i) {
      OptionRowInfo& info = st.wg_infos[i];
      RowWidget& w = *rows_.items[i];
      if (!(st.st & kBoxesMeasured)) {
        UiLayoutInfo lim{{r.left + pad.left, info.top + pad.top},
                         lay_w - pad.left - pad.right,
                         box_height(info) - pad.top - pad.bottom};
        const UiLayoutInfo m = visit_child_measure_limited(w, lim, ctx.meta);
        info.size = Size{m.width, m.height};
      }
      Rect at;
      if (props.align_center) {
        const float cx = r.left + lay_w / 2;
        const float cy = info.top + box_height(info) / 2;
        at = Rect{cx - info.size.width / 2, cy - info.size.height / 2, cx + info.size.width / 2,
                  cy + info.size.height / 2};
      } else {
        const float x = r.left + pad.left;
        const float y = info.top + pad.top + info.padding_y;
        at = Rect{x, y, x + info.size.width, y + info.size.height};
      }
      visit_child_place(w, placement_of(visit_child_layout(w, at, ctx)), ctx);
    }
    if ((st.st & kRebuilt) && st.hovered_y) row_at(*st.hovered_y);
    if (props.ensure_visible) {
      const bool pending = st.st & kRevealPending;
      st.st &= ~kRevealPending;
      if (pending) reveal_active(r, ctx.meta);
    }
    st.st &= ~(kRebuilt | kBoxesMeasured);
  }

  void render(UiContextData& ctx) override {
    const Rect r = node_rect();
    const Rect clip = ctx.current_clip();
    if (r.right < clip.left || r.left > clip.right || r.bottom < clip.top || r.top > clip.bottom) return;
    const Color bg = props.bg.resolve(ctx.meta);
    if (bg.packed() != 0) ctx.push_rect(r, bg);
    if (st.actived) {
      if (*st.actived >= st.wg_infos.size()) klib::fatal("OptionList: active row beyond the rows");
      const OptionRowInfo& info = st.wg_infos[*st.actived];
      const ContrastedColor base = ctx.meta.get<UiTheme>().base_color;
      const auto mix = [](uint8_t b, uint8_t f) {
        return static_cast<uint8_t>(std::clamp(0.9f * b + 0.1f * f, 0.0f, 255.0f));
      };
      const Color hl{mix(base.bg.r, base.fg.r), mix(base.bg.g, base.fg.g), mix(base.bg.b, base.fg.b),
                     mix(base.bg.a, base.fg.a)};
      ctx.push_rect(Rect{r.left, info.top, r.right, info.top + box_height(info)}, hl);
    }
    for (auto& w : rows_.items) visit_child_render(*w, ctx);
  }

  void broadcast_message(AnyRef message) override {
    for (auto& w : rows_.items) w->broadcast_message(message);
  }

  // Makes the row under `y` active; true when the active row changed (or was cleared).
  bool row_at(float y) {
    if (st.actived && *st.actived < st.wg_infos.size()) {
      const OptionRowInfo& a = st.wg_infos[*st.actived];
      if (a.top <= y && y < a.top + box_height(a)) return false;
    }
    st.st |= kRevealPending;
    size_t lo = 0;
    size_t hi = st.wg_infos.size();
    while (lo < hi) {
      const size_t mid = (lo + hi) / 2;
      const OptionRowInfo& info = st.wg_infos[mid];
      if (info.top + box_height(info) <= y) {
        lo = mid + 1;
      } else if (info.top > y) {
        hi = mid;
      } else {
        make_active(mid);
        return true;
      }
    }
    st.actived.reset();
    return true;
  }

  // Calls on_select for the active row, if any.
  void activate(UiWidgetAncestors& ancestors, UiContext& ctx) {
    if (!st.actived || !props.on_select) return;
    auto callback = std::exchange(props.on_select, nullptr);
    callback(*this, *st.actived, ancestors, ctx);
    if (!props.on_select) props.on_select = std::move(callback);
  }

  WidgetEventControl on_event(BoxedWidgetEvent event, UiWidgetAncestors& ancestors, UiContext& ctx) override {
    if (const Offset* at = event.item.get<WidgetEventKind::PointerMove>()) {
      if (row_at(at->y)) node.mark_dirty(false);
      return WidgetEventControl::proceed(std::move(event));
    }
    if (const GestureEvent* g = event.item.get<WidgetEventKind::Gesture>()) {
      if (!g->gesture) return WidgetEventControl::proceed(std::move(event));
      const GestureKind& kind = g->gesture->ty;
      if (std::holds_alternative<gesture::RawTap>(kind) || std::holds_alternative<gesture::DoubleTap>(kind) ||
          std::holds_alternative<gesture::LongTap>(kind)) {
        return WidgetEventControl::stop();
      }
      if (const auto* tap = std::get_if<gesture::Tap>(&kind)) {
        if (row_at(tap->pos.y)) node.mark_dirty(false);
        activate(ancestors, ctx);
        return WidgetEventControl::activated();
      }
      return WidgetEventControl::proceed(std::move(event));
    }
    if (const auto* key = event.item.get<WidgetEventKind::Key>()) {
      const std::optional<KeyCode> code = *key ? (*key)->physical.code() : std::nullopt;
      if (!code) return WidgetEventControl::proceed(std::move(event));
      const bool pressed = (*key)->state == KeyState::Pressed;
      if (*code == KeyCode::Enter) {
        if (pressed) {
          activate(ancestors, ctx);
          st.enter_handled = true;
        }
        return WidgetEventControl::activated();
      }
      if (*code == KeyCode::ArrowDown || *code == KeyCode::ArrowUp) {
        const size_t count = props.items.size();
        if (!pressed && count != 0) {
          const bool down = *code == KeyCode::ArrowDown;
          const int64_t from = st.actived ? static_cast<int64_t>(*st.actived) : (down ? -1 : 1);
          int64_t next = from + (down ? 1 : -1);
          if (next < 0) next = static_cast<int64_t>(count) - 1;
          if (next >= static_cast<int64_t>(count)) next = 0;
          st.st |= kRevealPending;
          make_active(static_cast<size_t>(next));
          node.mark_dirty(false);
        }
        return WidgetEventControl::stop();
      }
      return WidgetEventControl::proceed(std::move(event));
    }
    if (const std::string* text = event.item.get<WidgetEventKind::TextInput>()) {
      if (text->find('\n') == std::string::npos) return WidgetEventControl::proceed(std::move(event));
      // The line feed of an Enter press already handled: the same keystroke, not a second activation.
      if (std::exchange(st.enter_handled, false)) return WidgetEventControl::stop();
      activate(ancestors, ctx);
      return WidgetEventControl::activated();
    }
    return WidgetEventControl::proceed(std::move(event));
  }

 private:
  float box_height(const OptionRowInfo& info) const {
    return st.padding.top + st.padding.bottom + 2 * info.padding_y + info.size.height;
  }

  Rect node_rect() const {
    CellLock lock(node.cell());
    return node.cell().rect.reactive;
  }

  static UiLayoutInfo sorted(UiLayoutInfo i) {
    if (i.width < 0) {
      i.pos.x += i.width;
      i.width = -i.width;
    }
    if (i.height < 0) {
      i.pos.y += i.height;
      i.height = -i.height;
    }
    return i;
  }

  void make_active(size_t i) {
    if (i >= rows_.items.size()) klib::fatal("OptionList: active row beyond the rows");
    st.actived = i;
    if (props.on_active) props.on_active(*rows_.items[i], i, props.items);
  }

  void lay_rows(UiLayoutInfo limits, UiContextMeta& meta) {
    st.st |= kBoxesMeasured;
    st.last_lay_pos = limits.pos;
    st.padding = props.padding;
    st.wg_infos.clear();
    const UiSizeClass* size_class = meta.find<UiSizeClass>();
    const bool large = size_class != nullptr && (size_class->value() & 0x2) != 0;
    const float min_row = large ? 44.0f : 12.0f;
    const size_t mark = meta.push_log_len();
    if (large && meta.get<UiTheme>().text.font_size < 20.0f) {
      UiTheme bigger = meta.get<UiTheme>();
      bigger.text.font_size = 24.0f;
      meta.provide(std::move(bigger));
    }
    const BoxInsets& pad = st.padding;
    float top = limits.pos.y;
    float widest = 0;
    for (auto& w : rows_.items) {
      UiLayoutInfo lim = sorted(UiLayoutInfo{{limits.pos.x + pad.left, top + pad.top},
                                             limits.width - pad.left - pad.right,
                                             limits.height - pad.top - pad.bottom});
      const UiLayoutInfo m = visit_child_measure_limited(*w, lim, meta);
      const float padding_y = std::max(min_row - (m.height + pad.top + pad.bottom), 0.0f) / 2;
      st.wg_infos.push_back(OptionRowInfo{top, padding_y, Size{m.width, m.height}});
      const float row_w = m.width + pad.left + pad.right;
      widest = std::isnan(widest) ? row_w : std::max(widest, row_w);
      top += pad.top + pad.bottom + m.height + 2 * padding_y;
    }
    meta.truncate_provided(mark);
    st.wgs_max_width = widest;
    st.last_lay_w = std::isnan(limits.width) ? widest : std::min(widest, limits.width);
    st.last_limit_w = limits.width;
  }

  // Asks the enclosing scroll box to show the active row across its whole width.
  void reveal_active(const Rect& placed, const UiContextMeta& meta) {
    const ScrollInherited* area = meta.find<ScrollInherited>();
    if (!st.actived || area == nullptr) return;
    if (*st.actived >= st.wg_infos.size()) klib::fatal("OptionList: active row beyond the rows");
    const UiLayoutInfo& a = area->lay_info;
    const Rect box{std::min(a.pos.x, a.pos.x + a.width), std::min(a.pos.y, a.pos.y + a.height),
                   std::max(a.pos.x, a.pos.x + a.width), std::max(a.pos.y, a.pos.y + a.height)};
    const OptionRowInfo& info = st.wg_infos[*st.actived];
    const Rect want{box.left, info.top, box.right, info.top + box_height(info)};
    if (want.top >= box.top && want.bottom <= box.bottom && want.left >= box.left && want.right <= box.right) return;
    post_app_event(ev::NodeEvent{std::make_shared<UiNode>(node),
                                 NodeEventData{NodeRequest::kReveal, RectF{want.left, want.top, want.right - want.left,
                                                                           want.bottom - want.top}}});
  }

  OptionRows<RowWidget> rows_;
};

}  // namespace kgui
