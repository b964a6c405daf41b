#pragma once

// The game's own texts (ids 258-333, no 323) in ja, zh-Hans, en-US and zh-Hant, built from texts/<tag>.txt into
// the toolkit's stored table form and embedded in the program. `app_main` registers it with the toolkit's text
// service before the event loop runs; the service then picks the language and falls back to en-US.
//
//   kgui::TextLookup lookup = kgui::TextLookup::build({"ja", "en-US"}, {{knockrow::game_text_table()}});
//   kgui::Localization::translate(lookup, kgui::LcText{287, {"disk full"}});  // "シーンの読み込みに失敗しました: disk
//   full"

#include <cstdint>
#include <span>

namespace knockrow {

std::span<const uint8_t> game_text_table();

}  // namespace knockrow
