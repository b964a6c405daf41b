/*
 * Splits user data into its high half, the kind, and its low half, the id.
 */
#include "games/knockrow/physics/body_key.h"

namespace knockrow {

std::optional<BodyKey> body_key_of(uint64_t user_data) {
  if (user_data < (uint64_t{1} << 32)) {
    if (user_data == 0) return BodyKey::ground();
    return std::nullopt;
  }
  // The cast keeps the low 32 bits: 0x200000005 gives id 5, and the shift gives 2, a ball.
  const auto id = static_cast<uint32_t>(user_data);
  switch (user_data >> 32) {
    case 1: return BodyKey::tile(id);
    case 2: return BodyKey::ball(id);
    default: return std::nullopt;
  }
}

bool is_tile_collider(uint64_t user_data) { return user_data >> 32 == 1; }

bool is_item_collider(uint64_t user_data) {
  const uint64_t kind = user_data >> 32;
  return kind == 1 || kind == 2;
}

}  // namespace knockrow
