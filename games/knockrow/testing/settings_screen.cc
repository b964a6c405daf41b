#include "games/knockrow/testing/settings_screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>

#include "games/knockrow/testing/game_screens.h"

namespace knockrow::testing {
namespace settings_screen_cc {

using namespace std::chrono_literals;

// A card's background: the dialog's, 4.5 % of the way to the foreground.
kgui::Color card_colour() { return kgui::Color::lerp(theme().base_color.bg, theme().base_color.fg, 0.045f); }

bool differs(const Image& p, int x, int y, kgui::Color bg) { return !near(p, x, y, bg, 40); }

// Dark ink: text, not a control's grey border or coloured fill.
bool ink(const Image& p, int x, int y) {
  const auto c = p.at(uint32_t(x), uint32_t(y));
  return std::max({c[0], c[1], c[2]}) < 140 && c[2] < c[0] + 40;
}

// The dialog's Close button: the lowest plain button of the window (the page behind the dialog is dimmed by its
// mask).
std::optional<Box> settings_close(const Image& p) {
  std::optional<Box> close;
  for (const Box& b : blobs(p, plain_button(), 150, 2))
    if (b.width() < 200 && (!close || b.bottom > close->bottom)) close = b;
  return close;
}

}  // namespace settings_screen_cc

using namespace settings_screen_cc;

std::vector<Box> settings_cards(const Image& p) {
  std::vector<Box> cards;
  for (const Box& b : blobs(p, card_colour(), 400, 2))
    if (b.width() > 200 && b.height() > 25) cards.push_back(b);
  return cards;
}

std::vector<SettingsRow> settings_rows(const Image& p, Box card) {
  const kgui::Color bg = card_colour();
  const int x0 = card.left + 12;
  std::vector<SettingsRow> rows;
  for (int y = card.top; y < card.bottom;) {
    if (!near(p, x0, y, bg, 2)) {
      ++y;
      continue;
    }
    int end = y;
    while (end < card.bottom && near(p, x0, end, bg, 2)) ++end;
    if (end - y >= 18) {
      SettingsRow row{Box{card.left, y, card.right, end}};
      // The leftmost column off the background over the row's middle lines decides: dark ink anywhere in it or
      // the column after it is a label's first letter (its topmost pixel alone, or the whole column when the
      // letter starts between two pixels, may be a light antialiased edge).
      int first = card.right;
      for (int ly = y + 3; ly < end - 3; ++ly)
        for (int x = card.left + 4; x < std::min(first, card.right - 4); ++x)
          if (differs(p, x, ly, bg)) {
            first = x;
            break;
          }
      for (int ly = y + 3; ly < end - 3 && first < card.right && !row.label_first; ++ly)
        row.label_first = ink(p, first, ly) || ink(p, first + 1, ly);
      if (first < card.right) rows.push_back(row);
    }
    y = end;
  }
  return rows;
}

int text_lines(const Image& p, Box area) {
  int lines = 0;
  bool in_line = false;
  for (int y = area.top; y < area.bottom; ++y) {
    bool any = false;
    for (int x = area.left; x < area.right && !any; ++x) any = ink(p, x, y);
    if (any && !in_line) ++lines;
    in_line = any;
  }
  return lines;
}

void expect_labelled_settings(Session& s, const std::string& tag) {
  // The dialog's content takes no input while it opens (a wheel then is lost), and a still picture does not
  // tell an open dialog from an opening one whose frames stall under load. The Close button's hover look does:
  // only content that takes input shows it.
  std::optional<Box> close;
  auto [shown, seen] = s.settled(
      [&](const Image& p) { return settings_cards(p).size() >= 2 && (close = settings_close(p)).has_value(); }, 30s);
  ASSERT_TRUE(shown) << tag << ": no settings dialog" << saved(tag + "_settings.png", seen);
  ASSERT_TRUE(s.hover(close->cx(), close->cy()));
  auto [open, hovered] =
      s.wait_for([&](const Image& p) { return count_near(p, *close, plain_button(), 2) < close->pixels / 2; }, 30s);
  ASSERT_TRUE(open) << tag << ": the settings' Close button shows no hover" << saved(tag + "_settings.png", hovered);
  const Image first = hovered;
  // The last card of a page may be cut by the dialog's edge, and the last of all is About (its logo and lines,
  // no settings): each page's last card is left out, the others are checked on both pages.
  auto check_rows = [&](const Image& p, const std::string& page) {
    std::vector<Box> cards = settings_cards(p);
    cards.pop_back();
    for (const Box& card : cards)
      for (const SettingsRow& row : settings_rows(p, card))
        EXPECT_TRUE(row.label_first) << tag << ": a settings row without its label at y " << row.row.top << " - "
                                     << row.row.bottom << saved(tag + "_settings_" + page + ".png", p);
  };
  check_rows(first, "first");
  const Box card = settings_cards(first).front();
  ASSERT_TRUE(s.wheel(card.cx(), card.cy(), -20));
  // Scrolled to the end, About is whole: its lines beyond the logo and the product's name.
  auto about_whole = [](const Image& p) {
    const std::vector<Box> cards = settings_cards(p);
    return !cards.empty() && text_lines(p, cards.back()) >= 4;
  };
  auto [scrolled, last] = s.settled(about_whole, 30s);
  if (changed(first, last, card) > 0) check_rows(last, "last");
  EXPECT_TRUE(scrolled) << tag << ": About shows no version, copyright or website lines"
                        << saved(tag + "_settings_last.png", last) << ", before the wheel"
                        << saved(tag + "_settings_first.png", first);
}

}  // namespace knockrow::testing
