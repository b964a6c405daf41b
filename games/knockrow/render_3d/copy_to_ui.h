#pragma once

// Draws the render manager's resolved image into the UI's colour target at the view's rectangle: a
// textured quad that replaces what lies under it (the image is opaque), placed in the UI's clip space by its
// own corners (no viewport or scissor), so the image is clipped only by the target's edges.

#include <array>

#include <glm/vec2.hpp>

#include "games/knockrow/render_3d/render_types.h"
#include "kgpu/kgpu.h"

namespace knockrow {

// One corner of the quad: clip-space position and texture coordinate.
struct CopyToUiVertex {
  glm::vec2 position;
  glm::vec2 tex_coord;
};
static_assert(sizeof(CopyToUiVertex) == 16);

// The quad's corners, in strip order (left-top, left-bottom, right-top, right-bottom), for `rect` on a
// surface of the context's size and scale.
std::array<CopyToUiVertex, 4> copy_to_ui_vertices(ViewRect rect, const ViewGpuContext& ctx);

class CopyToUiPipeline {
 public:
  static kgpu::Result<CopyToUiPipeline> create(const ViewGpuContext& ctx, ViewRect rect, const kgpu::Texture& resolve);

  // Keeps the rectangle and rewrites the quad for it with the context's current scale and surface size.
  void set_rect(ViewRect rect, const ViewGpuContext& ctx);
  // set_rect, then binds the new resolve texture in place of the old one.
  kgpu::Result<void> set_rect_and_texture(ViewRect rect, const ViewGpuContext& ctx, const kgpu::Texture& resolve);

  // Records the copy pass into `ui_target`, keeping what the UI drew there so far.
  void encode(kgpu::CommandEncoder& encoder, const kgpu::TextureView& ui_target) const;

  ViewRect rect() const { return rect_; }

 private:
  CopyToUiPipeline() = default;
  kgpu::Result<kgpu::BindGroup> bind_texture(const kgpu::Texture& texture) const;

  kgpu::Device device_;
  kgpu::Queue queue_;
  kgpu::BindGroupLayout bind_group_layout_;
  kgpu::Sampler sampler_;
  kgpu::RenderPipeline pipeline_;
  kgpu::Buffer vertex_buffer_;
  kgpu::BindGroup bind_group_;
  ViewRect rect_;
};

}  // namespace knockrow
