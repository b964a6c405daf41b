#pragma once

// Where the scene editor's side panel puts its controls, worked out by laying out a new scene's editor in an
// offscreen window (lavapipe) with the pinned fonts at the UI scale a window of scale 1 gets (its initial zoom):
// the places an end-to-end test clicks in the real program, whose window of the same size lays out the same
// panel.
//
//   EditorLayout at = editor_layout(800, 600);   // the window's size in pixels
//   click(center(at.save));                      // window pixels
//   click(center(at.controls.at(308)));          // Ball mode's "Ball Size" slider (editor_layout(.., Ball))
//
// Pitfall: laid out once at a fractional width (800 pixels at scale 1.1), the header bar here breaks
// "Collapse Panel" onto two lines, which the program's window does not: below the header everything then
// stands lower by the difference of the header's heights, which a caller measures on the screen (Save is
// centred in the header).

#include <array>
#include <cstdint>
#include <map>

#include "games/knockrow/gui/widgets/scene_layout_editor/editor_types.h"
#include "games/knockrow/testing/x_session.h"
#include "kgui/ui/ui_widget/ui_widget.h"

namespace knockrow::testing {

// Rectangles in window pixels.
struct EditorLayout {
  float scale = 1;  // window pixels per layout unit
  kgui::Rect card;  // the panel's card
  kgui::Rect home;  // header buttons
  kgui::Rect save;
  kgui::Rect scene_name;                 // the Scene Name field
  kgui::Rect camera_x;                   // the camera panel's x field
  std::array<kgui::Rect, 3> edit_modes;  // the switcher's Domino, Ball and Track cells
  kgui::Rect as_trigger;                 // the Domino section's As Trigger checkbox
  // Every button by its label's text id ("Undo" 316, "Delete selected" 288, ...), every slider, checkbox and
  // text field by the text id of the label nearest around it: its row's ("Ball Size" 308, "Yaw" 271, ...).
  std::map<uint32_t, kgui::Rect> buttons;
  std::map<uint32_t, kgui::Rect> controls;
};

// The panel of a new scene's editor in `mode` filling a window of `width` x `height` pixels whose display has
// scale 1.
EditorLayout editor_layout(uint32_t width, uint32_t height, gui::EditMode mode = gui::EditMode::Domino);

// How much higher than in `layout` the program's editor, shown on `editor`, draws what stands below its header:
// the difference of the header's heights (see the pitfall above), twice the rise of Save, which is centred in
// the header.
int header_shift(const EditorLayout& layout, const Image& editor);

}  // namespace knockrow::testing
