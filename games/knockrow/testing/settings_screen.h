#pragma once

// The settings dialog (home and play view) as the screen shows it: its cards (rounded boxes a shade off the
// dialog's background), the rows in them (split by separator lines) and whether each row starts with its label
// (dark ink first) or with a bare control (a select's or slider's border, a checkbox: coloured or grey first).
//
//   ASSERT_TRUE(s.click(setting.cx(), setting.cy()));
//   expect_labelled_settings(s, "home");   // every row of every card labelled; About holds its lines

#include <string>
#include <vector>

#include "games/knockrow/testing/x_session.h"

namespace knockrow::testing {

// The dialog's cards seen on `p`, top to bottom.
std::vector<Box> settings_cards(const Image& p);

struct SettingsRow {
  Box row;
  bool label_first = false;
};
// The rows of `card` at least 18 pixels high with something drawn in them, top to bottom.
std::vector<SettingsRow> settings_rows(const Image& p, Box card);

// How many lines of dark text `area` holds: runs of pixel rows with dark ink, split by rows without.
int text_lines(const Image& p, Box area);

// Waits for the settings dialog to take input (its Close button, hovered, shows its hover look), checks that
// every row of its cards starts with a label on the first page and, scrolled to the end, on the last, and that
// the last card (About) holds its lines beyond the logo and the product's name: version, copyright, website.
// Leaves the dialog scrolled to its end. Failures name `tag` and keep screenshots.
void expect_labelled_settings(Session& s, const std::string& tag);

}  // namespace knockrow::testing
