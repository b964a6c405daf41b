/*
 * Passes each UI call on the window's root to the page it holds, and builds and swaps those pages.
 * For a swap, the new page is built in full on the calling thread and moved into a closure posted
 * to the root's node, and `replace_page` runs when that closure does. `root_view` fills the root
 * directly instead, since no tree holds it yet. The pages lead back here through callbacks that
 * share the Navigation, so the node and options they need outlive the page.
 */
#include "games/knockrow/gui/navigation.h"

#include <utility>

#include <fmt/format.h>

#include "games/knockrow/gui/widgets/app_settings_wg.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/scene_layout_editor.h"
#include "klib/task/task.h"

namespace knockrow::gui {
void HomeRoot::replace_page(Page page) {
  // The widget is replaced before `keep`, so the old page's state is still held while its widget
  // goes.
  wg.child = std::move(page.widget);
  keep = std::move(page.keep);
  node.mark_dirty(true);
}

std::string HomeRoot::debug() const { return fmt::format("HomeRoot {{ wg: {} }}", wg.debug()); }

void HomeRoot::prepare(kgui::UiContextData& ctx) {
  if (wg.child) kgui::visit_child_prepare(wg.child.held(), ctx);
}

void HomeRoot::size_rules(kgui::UiContextMeta& meta, kgui::SizeRuleSink& sink) {
  if (wg.child) wg.child.size_rules(meta, sink);
}

kgui::UiLayoutInfo HomeRoot::measure(kgui::UiLayoutInfo limits, kgui::UiContextMeta& meta) {
  // With no page the root takes the full limits it was offered.
  if (!wg.child) return limits;
  return kgui::visit_child_measure(wg.child.held(), limits, meta);
}

kgui::RectPair HomeRoot::layout(kgui::Rect rect, kgui::UiContextData& ctx) {
  if (!wg.child) return kgui::RectPair{rect, rect};
  return kgui::visit_child_layout(wg.child.held(), rect, ctx);
}

void HomeRoot::place(const kgui::UiWidgetRect& place, kgui::UiContextData& ctx) {
  place_self(place, ctx);
  if (wg.child) kgui::visit_child_place(wg.child.held(), place, ctx);
}

void HomeRoot::render(kgui::UiContextData& ctx) {
  if (wg.child) kgui::visit_child_render(wg.child.held(), ctx);
}

void HomeRoot::broadcast_message(kgui::AnyRef message) {
  if (wg.child) wg.child.broadcast_message(message);
}

std::unique_ptr<HomeRoot> root_view(const std::shared_ptr<const Navigation>& nav) {
  auto root = std::make_unique<HomeRoot>(nav->home);
  // The root must be built on `nav->home`: `show_view` posts to that node, and a root on another
  // node would get no page changes.
  Page page = new_home_page(nav);
  root->wg.child = std::move(page.widget);
  root->keep = std::move(page.keep);
  return root;
}

Page new_home_page(const std::shared_ptr<const Navigation>& nav) {
  SceneListHooks hooks;
  hooks.open_scene_editor = [nav](std::optional<EditorSource> source, kgui::UiContext&) {
    open_scene_editor(nav, std::move(source));
  };
  hooks.show_play_view = [nav](SceneLayout scene, kgui::UiContext&) { show_play_view(nav, std::move(scene)); };
  // The dialog stands over the window's root view, which the button's window shows.
  hooks.open_app_settings = [nav](kgui::UiContext&) {
    klib::AppRuntime::spawn(open_app_settings(nav->home, &nav->settings()));
  };
  HomeView view = Home::build(std::move(hooks), nav->options.store);
  return Page{std::move(view.root), std::move(view.list._st)};
}

std::shared_ptr<kgui::WidgetCallCell> show_view(const kgui::UiNode& home, Page page) {
  return kgui::post_widget_call<HomeRoot>(
      home, [page = std::move(page)](HomeRoot& root, const kgui::WidgetCallArgs&) mutable {
        // Moves the page out of the closure, hence `mutable`; the closure is good for one run.
        root.replace_page(std::move(page));
      });
}

void open_scene_editor(const std::shared_ptr<const Navigation>& nav, std::optional<EditorSource> source) {
  const SceneStore& store = nav->options.store;
  // Must come before `source` is moved into the editor. A copy has a source but an empty row, and
  // for that no touch job is spawned.
  if (source) store.spawn_touch_scene(source->row);
  auto editor = std::make_unique<SceneLayoutEditor>(std::move(source));
  // The editor is set up before it moves into the page, since nothing here can reach it
  // afterwards.
  editor->set_go_home([nav] { go_home(nav); });
  editor->set_scene_store(store);
  show_view(nav->home, Page{kgui::UiWidgetBox(std::move(editor)), nullptr});
}

void show_play_view(const std::shared_ptr<const Navigation>& nav, SceneLayout scene) {
  GameViewOptions options = nav->options.play;
  // Settings already given in the play options win; the navigation's fill in when there are none.
  if (!options.settings) options.settings = &nav->settings();
  auto view = std::make_unique<GameView>(std::move(scene), std::move(options));
  view->set_go_home([nav] { go_home(nav); });
  show_view(nav->home, Page{kgui::UiWidgetBox(std::move(view)), nullptr});
}

// The home page is built at once; only the swap waits for the main thread.
void go_home(const std::shared_ptr<const Navigation>& nav) { show_view(nav->home, new_home_page(nav)); }

}  // namespace knockrow::gui
