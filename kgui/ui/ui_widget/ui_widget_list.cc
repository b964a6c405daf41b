/*
 * Holds the parts of the child lists that do not depend on a storage shape: the visitors, the
 * prepare walks, the shared empty list and the numbering of named fields. The walks rely only on
 * `len` and `get_mut`, so they work for a new shape as soon as it keeps those two consistent.
 */
#include "kgui/ui/ui_widget/ui_widget_list.h"

#include "klib/macros/fatal.h"

namespace kgui {

void UiWidgetList::out_of_range(size_t i, size_t len) {
  klib::fatal(fmt::format("index out of bounds: the len is {} but the index is {}", len, i));
}

void UiWidgetList::for_each(const std::function<void(const UiWidget&)>& visit) const {
  size_t n = len();
  for (size_t i = 0; i < n; ++i) visit(get(i));
}

void UiWidgetList::for_each_mut(const std::function<void(UiWidget&)>& visit) {
  // With the length fixed here, children added by `visit` are not reached, and a list that shrinks
  // meanwhile can be asked for an index past its end.
  size_t n = len();
  for (size_t i = 0; i < n; ++i) visit(get_mut(i));
}

void UiWidgetList::for_each_indexed(const std::function<void(size_t, const UiWidget&)>& visit) const {
  size_t n = len();
  for (size_t i = 0; i < n; ++i) visit(i, get(i));
}

void UiWidgetList::for_each_indexed_mut(const std::function<void(size_t, UiWidget&)>& visit) {
  size_t n = len();
  for (size_t i = 0; i < n; ++i) visit(i, get_mut(i));
}

void UiWidgetList::prepare_all(UiContextData& ctx) {
  for (size_t i = 0; i < len(); ++i) visit_child_prepare(get_mut(i), ctx);
}

void UiWidgetList::prepare_each(UiContextData& ctx) {
  for (size_t i = 0; i < len(); ++i) get_mut(i).prepare_wrapper(ctx);
}

namespace {

class EmptyList final : public UiWidgetList {
 public:
  std::string debug() const override { return "()"; }
  std::optional<AnyRef> as_any() override { return std::nullopt; }
  size_t len() const override { return 0; }
  UiWidget& get_mut(size_t i) override { out_of_range(i, 0); }
};

}  // namespace

UiWidgetList& no_children() {
  // Never destroyed: runtime workers can still use it while the process exits.
  static auto& empty = *new EmptyList();
  return empty;
}

// Takes the held widget's rules directly and then measures it, without calling its
// measure_limited, which would apply the rules a second time: an inset of 10 on width 100 must
// give 90, not 80.
UiLayoutInfo UiWidgetBox::measure_limited(UiLayoutInfo& limits, UiContextMeta& meta) {
  LimitsSink sink(limits);
  w_->size_rules(meta, sink);
  return visit_child_measure(*w_, limits, meta);
}

std::string ChildRecord::debug() const {
  std::string out = "Children {";
  for (size_t k = 0; k < field_count(); ++k) {
    UiWidget* w = field(k);
    out += fmt::format("{} {}: {}", k ? "," : "", field_name(k), w ? w->debug() : "None");
  }
  return out + " }";
}

size_t ChildRecord::len() const {
  size_t n = 0;
  for (size_t k = 0; k < field_count(); ++k) n += field(k) != nullptr;
  return n;
}

UiWidget& ChildRecord::get_mut(size_t i) {
  size_t seen = 0;
  for (size_t k = 0; k < field_count(); ++k) {
    UiWidget* w = field(k);
    // `seen` advances only on present fields. With the middle of three absent, index 1 skips k = 1
    // and matches at k = 2; if nothing matches, `seen` has become the list's length for the
    // message.
    if (w && seen++ == i) return *w;
  }
  out_of_range(i, seen);
}

}  // namespace kgui
