#pragma once

// PangoPeer: the benchmarks' Pango set-up on the same font files as ours (the pinned fontconfig
// configuration): a FreeType font map, its context and a 16-pixel "sans" description. Only benchmark sources
// include it (they link Pango).
//
//   const kgui::testing::PangoPeer peer;
//   PangoLayout* l = peer.layout(text, 400);   // wrapped at 400 px; the caller unrefs it
//   pango_layout_get_line_count(l);

#include <pango/pangofc-fontmap.h>
#include <pango/pangoft2.h>

#include <string>

#include "kgui/testing/pinned_font_config.h"

namespace kgui::testing {

struct PangoPeer {
  PangoPeer() {
    map = pango_ft2_font_map_new();
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), pinned_font_config());
    context = pango_font_map_create_context(map);
    desc = pango_font_description_from_string("sans");
    pango_font_description_set_absolute_size(desc, 16 * PANGO_SCALE);
  }
  ~PangoPeer() {
    pango_font_description_free(desc);
    g_object_unref(context);
    g_object_unref(map);
  }
  PangoPeer(const PangoPeer&) = delete;
  PangoPeer& operator=(const PangoPeer&) = delete;

  PangoLayout* layout(const std::string& text, float width) const {
    PangoLayout* l = pango_layout_new(context);
    pango_layout_set_font_description(l, desc);
    pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_text(l, text.data(), static_cast<int>(text.size()));
    pango_layout_set_width(l, static_cast<int>(width * PANGO_SCALE));
    return l;
  }

  PangoFontMap* map;
  PangoContext* context;
  PangoFontDescription* desc;
};

}  // namespace kgui::testing
