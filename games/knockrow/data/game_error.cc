/*
 * Turns whichever cause an error holds into one line of text for the player.
 */
#include "games/knockrow/data/game_error.h"

#include <fmt/format.h>

namespace knockrow {

std::string GameError::text() const {
  struct Text {
    std::string operator()(const std::string& message) const { return message; }
    std::string operator()(const kdb::DBError& e) const { return e.message(); }
    // With `what` "cannot read cache.db" the text is "cannot read cache.db: " and the system's
    // message.
    std::string operator()(const Io& e) const { return fmt::format("{}: {}", e.what, e.code.message()); }
    std::string operator()(const klib::ValueError& e) const { return e.text; }
  };
  return std::visit(Text{}, cause);
}

}  // namespace knockrow
