#pragma once

// Which scene item a body of the game world stands for, and the 64-bit user data every body and collider
// carries for it: kind << 32 | id for tiles and balls, 0 for the ground.

#include <cstdint>
#include <functional>
#include <optional>

namespace knockrow {

enum class BodyKind : uint32_t { Ground = 0, Tile = 1, Ball = 2 };

struct BodyKey {
  BodyKind kind = BodyKind::Ground;
  uint32_t id = 0;

  static constexpr BodyKey ground() { return {}; }
  static constexpr BodyKey tile(uint32_t id) { return {BodyKind::Tile, id}; }
  static constexpr BodyKey ball(uint32_t id) { return {BodyKind::Ball, id}; }

  // A key of any kind other than tile or ball is the ground, whose user data is 0.
  constexpr uint64_t user_data() const {
    if (kind != BodyKind::Tile && kind != BodyKind::Ball) return 0;
    return uint64_t{static_cast<uint32_t>(kind)} << 32 | id;
  }

  friend constexpr bool operator==(BodyKey a, BodyKey b) { return a.user_data() == b.user_data(); }
};

// The key that user data stands for: the ground for 0; none for any other value below 2^32 or a kind
// other than tile or ball.
std::optional<BodyKey> body_key_of(uint64_t user_data);

// Collider filters of ray casts.
bool is_tile_collider(uint64_t user_data);
bool is_item_collider(uint64_t user_data);  // tiles and balls, never the ground

// A collider of the world: its slot in the world's registry and the slot's generation, so that a handle
// kept past its collider's removal finds nothing.
struct ColliderHandle {
  uint32_t index = 0;
  uint32_t generation = 0;
  friend bool operator==(const ColliderHandle&, const ColliderHandle&) = default;
};

}  // namespace knockrow

template <>
struct std::hash<knockrow::BodyKey> {
  size_t operator()(knockrow::BodyKey key) const noexcept { return std::hash<uint64_t>{}(key.user_data()); }
};
