/*
 * Builds model matrices and passes records from the threads that queue them to the renderer in
 * whole batches.
 */
#include "games/knockrow/game_system/render_update.h"

#include <utility>

#include <glm/gtc/type_ptr.hpp>
#include <glm/mat4x4.hpp>

namespace knockrow {

ModelMatrix model_matrix(glm::vec3 translation, const glm::quat& rotation, float scale) {
  glm::mat4 m = glm::mat4_cast(rotation);
  // Scaling only the three rotation columns leaves the translation unscaled.
  m[0] *= scale;
  m[1] *= scale;
  m[2] *= scale;
  m[3] = glm::vec4(translation, 1.0f);
  ModelMatrix out;
  const float* p = glm::value_ptr(m);
  std::copy(p, p + 16, out.begin());
  return out;
}

void RenderQueue::push(const RenderUpdate& update) { records_.lock()->push_back(update); }

void RenderQueue::append(std::span<const RenderUpdate> updates) {
  auto records = records_.lock();
  records->insert(records->end(), updates.begin(), updates.end());
}

// Swapped under one lock: a record pushed meanwhile lands in this batch or the next, never lost.
std::vector<RenderUpdate> RenderQueue::take() { return std::exchange(*records_.lock(), {}); }

bool RenderQueue::empty() { return records_.lock()->empty(); }

}  // namespace knockrow
