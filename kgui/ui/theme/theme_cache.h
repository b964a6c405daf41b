#pragma once

// ThemeCache: a single-child wrapper that copies, on request, the theme in effect at its own place in the tree
// during the prepare pass. For content shown elsewhere (a select's option list, drawn in the top layer) that
// must keep the theme of the control it belongs to:
//
//   ThemeCache<OptionList> list{OptionList{...}};
//   list.cache_theme = true;                      // before the prepare pass
//   list.prepare_wrapper(ctx);
//   std::unique_ptr<UiTheme> theme = std::move(list.theme_cache);   // the owner takes it, leaving it empty
//   ctx.meta.provide(*theme);                     // while measuring and rendering the list elsewhere
//
// The copy reflects every scope pushed above the wrapper (a bold-text scope of an ancestor included). A
// prepare without a request leaves an untaken copy as it is; a second capture replaces the first. Every other
// pass forwards to the child by the container convention; place registers the wrapper's own node first.

#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "kgui/ui/theme/ui_theme.h"
#include "kgui/ui/ui_widget/ui_widget.h"
#include "kgui/ui/ui_widget/ui_widget_list.h"

namespace kgui {

template <class W>
struct ThemeCacheProps {
  W child;
};

template <class W>
class ThemeCache final : public UiWidget {
 public:
  explicit ThemeCache(W child) : props{std::move(child)} {
    node.cell().status.fetch_or(UiNodeStatus::DIRTY | UiNodeStatus::TREE_CHANGED);
  }
  // The child list refers to the child in place.
  ThemeCache(ThemeCache&&) = delete;
  // The child is held in place, not boxed: its node is released here (its own node goes with the box).
  ~ThemeCache() override {
    if (const UiNode& n = props.child.ui_node()) n.detach();
  }

  UiNode node = UiNode::create();
  ThemeCacheProps<W> props;
  bool cache_theme = false;
  std::unique_ptr<UiTheme> theme_cache;

  std::string debug() const override {
    return fmt::format("ThemeCache {{ props: {}, cache_theme: {}, theme_cache: {} }}", props.child.debug(), cache_theme,
                       theme_cache ? "Some(..)" : "None");
  }
  const UiNode& ui_node() const override { return node; }
  AnyRef as_any() override { return AnyRef::of(*this); }
  UiWidgetList& children() override { return child_list_; }

  void prepare(UiContextData& ctx) override {
    if (cache_theme) {
      cache_theme = false;
      theme_cache = std::make_unique<UiTheme>(ctx.meta.get<UiTheme>());
    }
    visit_child_prepare(props.child, ctx);
  }
  void size_rules(UiContextMeta& meta, SizeRuleSink& sink) override { props.child.size_rules(meta, sink); }
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override {
    return visit_child_measure(props.child, limits, meta);
  }
  RectPair layout(Rect rect, UiContextData& ctx) override { return visit_child_layout(props.child, rect, ctx); }
  void place(const UiWidgetRect& place, UiContextData& ctx) override {
    place_self(place, ctx);
    visit_child_place(props.child, place, ctx);
  }
  void render(UiContextData& ctx) override { visit_child_render(props.child, ctx); }
  void broadcast_message(AnyRef message) override { props.child.broadcast_message(message); }

 private:
  SelfChild child_list_{props.child};
};

}  // namespace kgui
