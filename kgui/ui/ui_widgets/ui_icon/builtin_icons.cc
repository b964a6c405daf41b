/*
 * Supplies the toolkit's icons as SVG text and builds the application icon's pixels from one of
 * them. The text functions return views of string literals, which stay valid for the whole process
 * and need no owner. The image is made by rasterising the controller to a coverage mask and
 * turning each coverage byte into one RGBA pixel.
 */
#include "kgui/ui/ui_widgets/ui_icon/builtin_icons.h"

#include "kgui/ui/theme/color.h"
#include "kgui/ui/ui_widgets/ui_icon/svg_icon.h"
#include "klib/macros/fatal.h"

namespace kgui {

// The text opens with an XML comment, which app_icon_image hands to the parser together with the
// drawing.
std::string_view app_icon_svg() {
  return R"svg(<!--
category: Devices
tags: [game, play, entertainment, console, joystick, joypad, controller]
-->
<svg
  xmlns="http://www.w3.org/2000/svg"
  width="24"
  height="24"
  viewBox="0 0 24 24"
  fill="none"
  stroke="currentColor"
  stroke-width="2"
  stroke-linecap="round"
  stroke-linejoin="round"
>
  <path d="M12 5h3.5a5 5 0 0 1 0 10h-5.5l-4.015 4.227a2.3 2.3 0 0 1 -3.923 -2.035l1.634 -8.173a5 5 0 0 1 4.904 -4.019h3.4z" />
  <path d="M14 15l4.07 4.284a2.3 2.3 0 0 0 3.925 -2.023l-1.6 -8.232" />
  <path d="M8 9v2" />
  <path d="M7 10h2" />
  <path d="M14 10h2" />
</svg>
)svg";
}

// Drawn through Icon, this text becomes a coverage mask tinted with the widget's colour, so the
// fill written here is not the colour shown.
std::string_view clear_cross_svg() {
  return R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">
  <path fill="#0F172A" fill-rule="evenodd" d="M5.47 6.53a.75.75 0 0 1 1.06-1.06L12 10.94l5.47-5.47a.75.75 0 1 1 1.06 1.06L13.06 12l5.47 5.47a.75.75 0 1 1-1.06 1.06L12 13.06l-5.47 5.47a.75.75 0 0 1-1.06-1.06L10.94 12 5.47 6.53Z"/>
</svg>)svg";
}

std::string_view check_mark_svg() {
  return R"svg(<!--
category: System
tags: [tick, "yes", confirm]
-->
<svg
  xmlns="http://www.w3.org/2000/svg"
  width="24"
  height="24"
  viewBox="0 0 24 24"
  fill="none"
  stroke="currentColor"
  stroke-width="2"
  stroke-linecap="round"
  stroke-linejoin="round"
>
  <path d="M5 12l5 5l10 -10" />
</svg>
)svg";
}

std::string_view close_cross_svg() {
  return R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="currentColor">
  <path fill-rule="evenodd" d="M12 10.939L17.47 5.47C17.763 5.177 18.237 5.177 18.53 5.47C18.823 5.763 18.823 6.237 18.53 6.53L13.061 12L18.53 17.47C18.823 17.763 18.823 18.237 18.53 18.53C18.237 18.823 17.763 18.823 17.47 18.53L12 13.061L6.53 18.53C6.237 18.823 5.763 18.823 5.47 18.53C5.177 18.237 5.177 17.763 5.47 17.47L10.939 12L5.47 6.53C5.177 6.237 5.177 5.763 5.47 5.47C5.763 5.177 6.237 5.177 6.53 5.47L12 10.939Z"/>
</svg>
)svg";
}

// The stroke spans 4.5 to 19.5 across and 8.25 to 15.75 down, which centres it on (12, 12).
std::string_view select_chevron_svg() {
  return R"svg(<svg width="24" height="24" viewBox="0 0 24 24" fill="none" xmlns="http://www.w3.org/2000/svg">
<path d="M19.5 8.25L12 15.75L4.5 8.25" stroke="#0F172A" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"/>
</svg>
)svg";
}

const IconImage& app_icon_image() {
  // Never destroyed: runtime workers can still use it while the process exits.
  static const auto& image = *new IconImage([] {
    std::vector<uint8_t> coverage;
    auto drawn = SvgIcon::parse(app_icon_svg(), 256, coverage);
    // The function returns a reference and has no way to report an error, so a built-in SVG that
    // fails to parse ends the process.
    if (!drawn) klib::fatal("called `Result::unwrap()` on an `Err` value");
    IconImage out{256, {}};
    // Four bytes per coverage byte: 256 x 256 pixels take 262,144 bytes.
    out.pixels.reserve(coverage.size() * 4);
    const Color from{0, 0, 255, 236}, to{255, 255, 255, 236};
    for (uint8_t c : coverage) {
      // Both ends share blue 255 and alpha 236, so coverage moves red and green alone: 0 leaves
      // the background blue, 51 gives a factor of 0.2 and values near 51, and 255 gives white.
      Color px = Color::lerp(from, to, static_cast<float>(c) / 255.0f);
      out.pixels.insert(out.pixels.end(), {px.r, px.g, px.b, px.a});
    }
    return out;
  }());
  return image;
}

}  // namespace kgui
