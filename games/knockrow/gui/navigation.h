#pragma once

// Navigation between the window's pages: the window's one root view (HomeRoot) shows one page at a time, the
// home page, the scene editor or the play view, and every change of page goes through `show_view`, which hands
// the new page to the main thread.
//
//   auto nav = std::make_shared<Navigation>(NavigationOptions{});
//   std::unique_ptr<HomeRoot> root = root_view(nav);   // the window's content, showing a new home page
//   open_scene_editor(nav, EditorSource{row, scene});   // touches the row first, then shows the editor
//   go_home(nav);                                       // a new home page: the scene list loads again
//
// The pages' buttons reach navigation through the home page's hooks and the editor's and play view's go-home
// callbacks, all of which hold the Navigation. The root's node is the one handle by which a page change finds
// the window's root: a change posted after the window closed finds no root and the page is dropped.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "games/knockrow/data/app_settings.h"
#include "games/knockrow/data/scene_store.h"
#include "games/knockrow/gui/views/home.h"
#include "games/knockrow/gui/widgets/game_view/game_view.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_shared.h"
#include "games/knockrow/gui/widgets/scene_list/scene_list_state.h"
#include "kgui/ui/ui_node/widget_call.h"
#include "kgui/ui/ui_widget/ui_widget.h"
#include "kgui/ui/ui_widget/ui_widget_list.h"

namespace knockrow::gui {

// A page and what must live as long as it is shown (the home page's list state).
struct Page {
  kgui::UiWidgetBox widget;
  std::shared_ptr<const void> keep;
};

// The window's root view: lays out and draws only its page.
class HomeRoot final : public kgui::UiWidget {
 public:
  explicit HomeRoot(kgui::UiNode node) : node(std::move(node)), wg(kgui::UiWidgetBox{}) {}

  kgui::UiNode node;
  kgui::BoxChild wg;
  std::shared_ptr<const void> keep;

  // Drops the shown page and shows `page` from the next frame on.
  void replace_page(Page page);

  std::string debug() const override;
  const kgui::UiNode& ui_node() const override { return node; }
  kgui::AnyRef as_any() override { return kgui::AnyRef::of(*this); }
  kgui::UiWidgetList& children() override { return wg; }
  void prepare(kgui::UiContextData& ctx) override;
  void size_rules(kgui::UiContextMeta& meta, kgui::SizeRuleSink& sink) override;
  kgui::UiLayoutInfo measure(kgui::UiLayoutInfo limits, kgui::UiContextMeta& meta) override;
  kgui::RectPair layout(kgui::Rect rect, kgui::UiContextData& ctx) override;
  void place(const kgui::UiWidgetRect& place, kgui::UiContextData& ctx) override;
  void render(kgui::UiContextData& ctx) override;
  void broadcast_message(kgui::AnyRef message) override;
};

// Where the pages store and what they read: the process's unless a test gives its own.
struct NavigationOptions {
  // The scene list's store, which also serves the editor's saves and the touch of an opened scene.
  // Its settings are what the pages read and write.
  SceneStore store;
  GameViewOptions play;
};

struct Navigation {
  explicit Navigation(NavigationOptions options) : options(std::move(options)) {}
  // What the pages read and write.
  AppSettingsCell& settings() const { return options.store.settings_cell(); }
  const kgui::UiNode home = kgui::UiNode::create();
  const NavigationOptions options;
};

// The window's root, showing a new home page.
std::unique_ptr<HomeRoot> root_view(const std::shared_ptr<const Navigation>& nav);
// A new home page whose tiles open the editor and the play view through `nav`, and whose Setting button opens
// the App Settings dialog over the navigation's settings.
Page new_home_page(const std::shared_ptr<const Navigation>& nav);

// Asks the main thread to show `page` in the root; returns at once. The answer: 1 shown, 0 dropped (no root).
std::shared_ptr<kgui::WidgetCallCell> show_view(const kgui::UiNode& home, Page page);

// Shows the editor on `source`; an existing scene (with a row) is touched first, a copy or a new one is not.
void open_scene_editor(const std::shared_ptr<const Navigation>& nav, std::optional<EditorSource> source);
// Shows the play view of a scene prepared for play (its tracks laid out into its tiles).
void show_play_view(const std::shared_ptr<const Navigation>& nav, SceneLayout scene);
// Shows a new home page.
void go_home(const std::shared_ptr<const Navigation>& nav);

}  // namespace knockrow::gui
