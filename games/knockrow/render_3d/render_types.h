#pragma once

// Plain values of the 3-D renderer: the view it draws into, the records its shaders read, and the
// overlays callers hand it. GPU records are copied byte for byte; their sizes are fixed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "games/knockrow/physics/ray.h"
#include "kgpu/kgpu.h"

namespace knockrow {

// A rectangle of the window in UI units: left, top, right, bottom.
struct ViewRect {
  float left = 0, top = 0, right = 0, bottom = 0;
  float width() const { return right - left; }
  float height() const { return bottom - top; }
  friend bool operator==(const ViewRect&, const ViewRect&) = default;
};

// What the renderer needs of the window's UI at render time.
struct ViewGpuContext {
  kgpu::Device device;
  kgpu::Queue queue;
  kgpu::TextureFormat ui_format = kgpu::TextureFormat::Bgra8Unorm;  // of the UI's colour target
  uint32_t ui_sample_count = 1;
  float scale = 1.0f;  // UI units to pixels
  uint32_t surface_width = 0;
  uint32_t surface_height = 0;
  // The UI asks custom painters to rebuild their copy geometry even when their size is unchanged.
  bool refresh = false;
};

// Asks the view that shows the scene for a new frame. Called from any thread; must only ask.
using FrameRequest = std::function<void()>;

// A line drawn on the ground through `points` (x, z).
struct CurveLine {
  std::vector<glm::vec2> points;
  glm::vec4 color{1.0f};
  float width = 1.0f;  // a factor on the on-screen line width
};

// A triangle drawn over everything.
struct TriggerMarker {
  glm::vec4 color{1.0f};
  std::array<glm::vec3, 3> corners{};
};
static_assert(sizeof(TriggerMarker) == 52);

// Writes `data` into `buffer` through the queue; a failure (a lost device) is logged, and the frame then
// draws what the buffer held.
void write_buffer_logged(const kgpu::Queue& queue, const kgpu::Buffer& buffer, uint64_t offset,
                         std::span<const std::byte> data);

// ---- GPU records ----

struct ExtendedUniform {
  glm::mat4 camera_transform;  // view-projection
  glm::vec4 camera_pos;
  glm::vec4 light_dir;    // towards the sun; w = sun intensity
  glm::vec4 light_color;  // w = ambient strength
  glm::vec4 ambient_sky;
  glm::vec4 ambient_ground;
  glm::vec4 fill_light;  // direction; w = fill strength
  glm::vec4 near_fade;   // start and end distance of the near fade
};
static_assert(sizeof(ExtendedUniform) == 176);

struct ShadowUniform {
  glm::mat4 light_view_proj;
  // Texel size in world units, texel size in map coordinates, depth bias, filter radius in texels.
  glm::vec4 params;
  glm::vec4 pad0{0.0f};
  glm::vec4 pad1{0.0f};
};
static_assert(sizeof(ShadowUniform) == 112);

struct PbrMaterialUniform {
  glm::vec4 albedo;
  glm::vec4 metallic_roughness_ao;  // the fourth value is not read
};
static_assert(sizeof(PbrMaterialUniform) == 32);

struct CurveLineVertex {
  glm::vec3 position;
  float cross;  // +1 on one side of the ribbon, -1 on the other
  glm::vec4 color;
  float width;
};
static_assert(sizeof(CurveLineVertex) == 36);

struct TriggerVertex {
  glm::vec3 position;
  glm::vec4 color;
};
static_assert(sizeof(TriggerVertex) == 28);

}  // namespace knockrow
