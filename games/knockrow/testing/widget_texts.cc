/*
 * Finds the text widgets under a root and unwraps two nested variants to reach a localised text's
 * key; a text of another kind adds no entry, so positions in the result are not widget positions.
 */
#include "games/knockrow/testing/widget_texts.h"

#include <variant>

#include "kgui/testing/widget_probes.h"
#include "kgui/ui/ui_widgets/ui_texts/text.h"

namespace knockrow::testing {

std::vector<uint32_t> label_keys(kgui::UiWidget& w) {
  std::vector<uint32_t> keys;
  for (kgui::TextRaw* t : kgui::testing::widgets_of_type<kgui::TextRaw>(w)) {
    if (const auto* s = std::get_if<kgui::UiStr>(&t->props.text)) {
      if (const auto* lc = std::get_if<kgui::LcText>(&s->v)) keys.push_back(lc->key);
    }
  }
  return keys;
}

}  // namespace knockrow::testing
