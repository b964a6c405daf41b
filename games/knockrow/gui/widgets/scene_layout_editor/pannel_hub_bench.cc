// The side panel rebuilt after an edit-mode change: a new expanded content built from the editor's state,
// attached, laid out and recorded in a window's tree 300 wide (fonts pinned, record-only context), against
// GTK 3 building and laying out an equivalent tree in an offscreen window: labels, 8 scales, 7 check buttons,
// 5 entries and 10 buttons in boxes of the same nesting. Milliseconds per rebuild, wall time. GTK needs a
// display: run under Xvfb with DISPLAY set.
//
//   build/games/knockrow/knockrow_bench --benchmark_filter=PannelRebuild

#include <chrono>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include "games/knockrow/gui/widgets/scene_layout_editor/editor_shared.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/pannel_hub.h"
#include "games/knockrow/localization/game_texts.h"
#include "kgui/app/event_loop.h"
#include "kgui/localization/localization.h"
#include "kgui/testing/pinned_font_config.h"
#include "kgui/testing/test_tree.h"
#include "kgui/text/font/native_font/font_registry.h"

namespace knockrow::gui {
namespace pannel_hub_bench {

// The duration is a double, so fractions of a millisecond survive: 1,250,000 ns gives 1.25. The
// steady clock keeps a change of the system time out of the result.
double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Builds the panel once untimed, then times one forced rebuild per iteration while the edit mode
// cycles, so the mean covers all three mode sections.
void BM_PannelRebuildOurs(benchmark::State& state) {
  kgui::set_font_registry_config(kgui::testing::pinned_font_config());
  kgui::testing::TestTree tree(300, 900);
  const std::span<const uint8_t> tables[] = {kgui::toolkit_text_table(), game_text_table()};
  tree.ctx().meta.text_lookup = std::make_shared<kgui::TextLookup>(kgui::TextLookup::build({"en-US"}, tables));
  auto shared = std::make_shared<EditorShared>(open_editor_scene(std::nullopt), kgui::UiNode::create());
  PannelHub hub = PannelHub::create(shared);
  // Only the widget is moved into the tree; hub.slot stays behind as the handle through which the
  // loop replaces the content.
  tree.root().kids.items.push_back(std::move(hub.wg));
  // The first content is attached and drawn before the loop, so the timed part is a replacement
  // and not the first build.
  tree.status_pass();
  tree.frame();
  const EditMode modes[] = {EditMode::Ball, EditMode::Track, EditMode::Domino};
  double total = 0;
  size_t i = 0;
  for (auto _ : state) {
    // Written straight into the state, before the clock starts, so the rebuild below is the
    // explicit call and not a listener's. The lock is a temporary that ends with this statement;
    // rebuild_pannel copies its values under the same lock. The modes run Ball, Track, Domino,
    // Ball and so on, so from the second iteration on the section always differs from the one
    // before.
    shared->state.lock()->edit_mode = modes[i++ % 3];
    const auto t0 = std::chrono::steady_clock::now();
    rebuild_pannel(shared, hub.slot);
    // The new content is queued in the slot; this pass applies it, so it has to come before the
    // frame that lays it out and records it.
    tree.status_pass();
    tree.frame();
    total += ms_since(t0);
  }
  // The mean of the timed spans alone: 600 ms summed over 300 iterations reads 2. The benchmark's
  // own time column also includes the mode write.
  state.counters["ms_per_rebuild"] = total / double(state.iterations());
}

// The label keeps its natural width and the control takes the rest of the row. The new widgets'
// floating references are taken over by the boxes they are packed into, so nothing is unreferenced
// here.
GtkWidget* gtk_label_row(const char* label, GtkWidget* control) {
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 3);
  gtk_box_pack_start(GTK_BOX(row), gtk_label_new(label), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), control, TRUE, TRUE, 0);
  return row;
}
GtkWidget* gtk_scale() { return gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, 1, 0.01); }

// The expanded panel's shape in GTK 3 (the Domino section).
GtkWidget* gtk_pannel() {
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
  GtkWidget* header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
  // Packing from the end puts the first label rightmost: the row reads Save, Setting, Collapse
  // Panel, Home.
  for (const char* b : {"Home", "Collapse Panel", "Setting", "Save"})
    gtk_box_pack_end(GTK_BOX(header), gtk_button_new_with_label(b), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), header, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), gtk_label_row("Scene Name", gtk_entry_new()), FALSE, FALSE, 0);
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  GtkWidget* main = gtk_box_new(GTK_ORIENTATION_VERTICAL, 3);
  gtk_box_pack_start(GTK_BOX(main), gtk_label_new("View Settings"), FALSE, FALSE, 0);
  for (const char* s : {"Yaw", "Pitch"})
    gtk_box_pack_start(GTK_BOX(main), gtk_label_row(s, gtk_scale()), FALSE, FALSE, 0);
  GtkWidget* pos = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 3);
  // Each of the three cells expands, so they share the row's spare width.
  for (const char* s : {"x", "y", "z"})
    gtk_box_pack_start(GTK_BOX(pos), gtk_label_row(s, gtk_entry_new()), TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(main), pos, FALSE, FALSE, 0);
  GtkWidget* views = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 3);
  for (const char* b : {"Top View", "Reset View"})
    gtk_box_pack_start(GTK_BOX(views), gtk_button_new_with_label(b), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(main), views, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(main), gtk_label_row("Height Layer", gtk_scale()), FALSE, FALSE, 0);
  for (const char* c : {"Auto Height", "Snap Grid", "Show Grid"}) {
    gtk_box_pack_start(GTK_BOX(main), gtk_label_row(c, gtk_check_button_new()), FALSE, FALSE, 0);
  }
  gtk_box_pack_start(GTK_BOX(main), gtk_label_row("Time Speed", gtk_scale()), FALSE, FALSE, 0);
  GtkWidget* history = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 3);
  for (const char* b : {"Undo", "Redo", "Clear selection", "Delete selected"}) {
    gtk_box_pack_start(GTK_BOX(history), gtk_button_new_with_label(b), FALSE, FALSE, 0);
  }
  gtk_box_pack_start(GTK_BOX(main), history, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(main), gtk_label_row("Box Select Mode", gtk_check_button_new()), FALSE, FALSE, 0);
  GtkWidget* modes = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 3);
  for (const char* m : {"Domino", "Ball", "Track"})
    gtk_box_pack_start(GTK_BOX(modes), gtk_toggle_button_new_with_label(m), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(main), gtk_label_row("Edit Mode", modes), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(main), gtk_label_row("Direction", gtk_scale()), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(main), gtk_label_row("Tile Thickness", gtk_scale()), FALSE, FALSE, 0);
  for (const char* c : {"As Trigger", "Reverse"}) {
    gtk_box_pack_start(GTK_BOX(main), gtk_label_row(c, gtk_check_button_new()), FALSE, FALSE, 0);
  }
  gtk_box_pack_start(GTK_BOX(main), gtk_label_row("Trigger Interval (ms)", gtk_entry_new()), FALSE, FALSE, 0);
  // A box cannot scroll by itself, so GTK puts a viewport between it and the scrolled window.
  gtk_container_add(GTK_CONTAINER(scroll), main);
  // The only expanding child of the column: it takes the height left under the header and the
  // scene name.
  gtk_box_pack_start(GTK_BOX(column), scroll, TRUE, TRUE, 0);
  return column;
}

void BM_PannelRebuildGtk(benchmark::State& state) {
  // Static because the library may call this function several times while it settles the iteration
  // count; GTK is initialised once and the answer kept.
  static const bool ready = gtk_init_check(nullptr, nullptr);
  if (!ready) {
    state.SkipWithError("GTK found no display");
    return;
  }
  GtkWidget* window = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 300, 900);
  // A window holds a single child, so this box stays in it while the panel trees inside are
  // swapped.
  GtkWidget* holder = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), holder);
  gtk_widget_show_all(window);
  GtkWidget* current = nullptr;
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    // Destroying the old tree also takes it out of the holder. It is timed because replacing the
    // content is part of a rebuild; the first iteration has none to destroy.
    if (current) gtk_widget_destroy(current);
    current = gtk_pannel();
    gtk_box_pack_start(GTK_BOX(holder), current, TRUE, TRUE, 0);
    // GTK 3 widgets start hidden and hidden ones get no space, so without this the layout below
    // would skip the new tree.
    gtk_widget_show_all(current);
    GtkRequisition min, nat;
    // GTK expects the preferred size to be asked before an allocation. The results go unused, as
    // the size is fixed at 300 by 900, like the other benchmark's tree.
    gtk_widget_get_preferred_size(window, &min, &nat);
    GtkAllocation a{0, 0, 300, 900};
    // Allocating by hand runs the layout now, inside the timed span, instead of waiting for a main
    // loop that never runs here.
    gtk_widget_size_allocate(window, &a);
    total += ms_since(t0);
  }
  // Takes the holder and the last panel tree with it.
  gtk_widget_destroy(window);
  state.counters["ms_per_rebuild"] = total / double(state.iterations());
}

BENCHMARK(BM_PannelRebuildOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PannelRebuildGtk)->Unit(benchmark::kMillisecond);

}  // namespace pannel_hub_bench
}  // namespace knockrow::gui
