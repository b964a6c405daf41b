#pragma once

// The records through which body changes reach the 3-D renderer, and the queue that holds them until the
// renderer takes them all at once.
//
//   queue.push(RenderUpdate::pose(RenderOp::Added, key, model_matrix(t, r, 1.0f)));
//   std::vector<RenderUpdate> all = queue.take();   // renderer side, leaves the queue empty

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "games/knockrow/physics/body_key.h"
#include "klib/sync/locks/tiny_lock.h"

namespace knockrow {

enum class RenderOp : uint32_t {
  Added = 0,    // an item was added or restored
  Moved = 1,    // a body moved, or a ball was resized
  Removed = 2,  // the matrix is not read
};

using ModelMatrix = std::array<float, 16>;  // 4 x 4, column-major

// translation x rotation x uniform scale.
ModelMatrix model_matrix(glm::vec3 translation, const glm::quat& rotation, float scale);

// 19 words of 32 bits: op, kind, id, then the model matrix.
struct RenderUpdate {
  RenderOp op = RenderOp::Moved;
  BodyKind kind = BodyKind::Tile;
  uint32_t id = 0;
  ModelMatrix matrix{};

  static RenderUpdate pose(RenderOp op, BodyKey key, const ModelMatrix& matrix) {
    return RenderUpdate{op, key.kind, key.id, matrix};
  }
  static RenderUpdate removed(BodyKey key) { return RenderUpdate{RenderOp::Removed, key.kind, key.id, {}}; }
  BodyKey key() const { return BodyKey{kind, id}; }
};
static_assert(sizeof(RenderUpdate) == 76);

class RenderQueue {
 public:
  void push(const RenderUpdate& update);
  // Appends the records in one go.
  void append(std::span<const RenderUpdate> updates);
  // The whole content, leaving the queue empty.
  std::vector<RenderUpdate> take();
  bool empty();

 private:
  klib::TinyLock<std::vector<RenderUpdate>> records_;
};

}  // namespace knockrow
