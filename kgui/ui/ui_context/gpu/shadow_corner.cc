/*
 * Builds the blurred corner of a box shadow on the GPU and hands it to the shadow cache as an
 * alpha bitmap. The key gives the square's side; a box is drawn into one scratch texture, blurred
 * across into a second and down into a third. That last one is copied to a mapped buffer, its
 * alpha bytes are packed and uploaded as the bitmap. Setup errors gather in one GpuSteps and are
 * checked before encoding and again before the copy, while later failures return at once.
 * UiContextData::shadow_v4 is the entry point that stores the result and treats a failed build as
 * fatal.
 */
#include "kgui/ui/ui_context/gpu/shadow_corner.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "kgui/ui/ui_context/gpu/alpha_bitmap.h"
#include "kgui/ui/ui_context/gpu/gpu_step.h"
#include "kgui/ui/ui_context/gpu/ui_gpu_layouts.h"
#include "kgui/ui/ui_context/gpu/ui_pipelines.h"
#include "kgui/ui/ui_context/ui_context_data.h"
#include "kgui/ui/ui_geometry/rounded_rect.h"
#include "klib/macros/fatal.h"

namespace kgui {
namespace {

// Rounds up and clamps to the uint32_t range, since converting an out-of-range float to an integer
// is undefined. The negated test also sends NaN to 0, which c <= 0 would let through.
uint32_t ceil_u32(float v) {
  const float c = std::ceil(v);
  if (!(c > 0)) return 0;
  if (c >= 4294967296.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(c);
}

// T has to be named at the call, as it cannot be deduced from a vector passed for the span.
template <class T>
kgpu::Result<kgpu::Buffer> buffer_of(const UiGpu& gpu, const char* label, std::span<const T> data,
                                     kgpu::BufferUsage usage) {
  return gpu.device.create_buffer_init({.label = label, .contents = std::as_bytes(data), .usage = usage});
}

}  // namespace

// Rounding up in device pixels and dividing back makes the side a whole number of pixels. With
// radius 4, blur 6 and scale 1 it is 17; with radius 0, blur 3 and scale 2 it is ceil(6.5 * 2) / 2
// = 6.5, or 13 pixels.
float shadow_corner_size(const ShadowKeyV4& k) {
  return std::ceil((k.radius + 2 * k.blur + 1 / k.scale) * k.scale) / k.scale;
}

kgpu::Result<ShadowEntryV4> build_shadow_corner(const UiGpu& gpu, const ShadowKeyV4& key) {
  const float r = key.radius, b = key.blur, s = key.scale;
  const float side = shadow_corner_size(key);
  // At least one pixel, so that the textures are never empty and 1 / px below is finite.
  const uint32_t px = std::max<uint32_t>(ceil_u32(side * s), 1);

  // The kernel and the one blur quad over the square, sampling a texture of the corner's own size.
  RenderBuffers blur;
  // The blur is rounded up to whole device pixels, with one tap per pixel: blur 2.5 at scale 1
  // gives 3 taps and radius 3. The texture steps are one texel of the px by px scratch textures.
  BlurParams params{.sigma = key.sigma,
                    .radius = static_cast<float>(ceil_u32(b * s)) / s,
                    .taps = ceil_u32(b * s),
                    .step = 1 / s,
                    .tex_step_x = 1.0f / static_cast<float>(px),
                    .tex_step_y = 1.0f / static_cast<float>(px)};
  // A zero blur would give no taps; one keeps the centre sample.
  params.taps = std::max<uint32_t>(params.taps, 1);
  blur.push_blur_quad(params, {0, 0, side, side});

  // The box from (b, b) on past the square, its corner rounded by min(r, side).
  std::vector<Vec2> shape_points;
  // Only the box's first corner falls inside the square. The far rounding starts at 2 * side + b -
  // r, which is past side because side is at least r. For radius 4 and blur 6 at scale 1 the box
  // runs from 6 to 40 and the square ends at 17.
  rounded_rect_outline({b, b, 2 * side + b, 2 * side + b}, s, shape_points, std::min(r, side));
  std::vector<ColorVertex> shape;
  for (Vec2 p : shape_points) shape.push_back({0xffffffffu, p.x, p.y});

  using kgpu::BufferUsage;
  using kgpu::TextureUsage;
  GpuSteps steps;
  // Describes a px by px target at the key's scale, so the passes do not depend on the window's
  // size.
  const UiMeta meta = ui_meta_for(s, px, px);
  kgpu::Buffer gauss = steps.take(buffer_of<float>(gpu, "shadow_v4_gauss_list", blur.gauss, BufferUsage::Storage));
  kgpu::Buffer metas =
      steps.take(buffer_of<BlurMeta>(gpu, "shadow_v4_blur_meta", blur.blur_metas, BufferUsage::Storage));
  kgpu::Buffer shape_buffer =
      steps.take(buffer_of<ColorVertex>(gpu, "shadow_v4_shape_vertexs", shape, BufferUsage::Vertex));
  kgpu::Buffer blur_vertices =
      steps.take(buffer_of<BlurVertex>(gpu, "shadow_v4_blur_vertexs", blur.blur_vertices, BufferUsage::Vertex));
  kgpu::Buffer meta_buffer =
      steps.take(buffer_of<UiMeta>(gpu, "shadow_v4_ui_meta", std::span(&meta, 1), BufferUsage::Uniform));
  kgpu::BindGroup meta_group =
      steps.take(gpu.device.create_bind_group({.label = "shadow_v4_ui_meta_bind_group",
                                               .layout = gpu.ui_meta_layout,
                                               .entries = {{0, kgpu::BufferBinding{meta_buffer}}}}));

  // The format is that of the window's shadow texture because the window's own horizontal blur
  // pipeline is reused below, and a pipeline only fits targets of its format.
  auto scratch = [&](const char* label) {
    return steps.take(gpu.device.create_texture(
        {.label = label,
         .size = {px, px, 1},
         .format = gpu.targets.shadow_texture.format(),
         .usage = TextureUsage::TextureBinding | TextureUsage::RenderAttachment | TextureUsage::CopySrc}));
  };
  kgpu::Texture shape_texture = scratch("shadow_v4_shape_texture");
  kgpu::Texture across = scratch("shadow_v4_blur_texture");
  kgpu::Texture readback = scratch("shadow_v4_readback_texture");
  const SizeTargets& t = gpu.targets;
  // Each blur group samples the texture that the pass before it drew. A pass cannot sample the
  // texture it renders to, hence three scratch textures.
  kgpu::BindGroup blur_x = steps.take(create_blur_bind_group(gpu.device, t.blur_layout, t.blur_sampler, shape_texture,
                                                             gauss, metas, "shadow_v4_blur_x_bind_group"));
  kgpu::BindGroup blur_y = steps.take(create_blur_bind_group(gpu.device, t.blur_layout, t.blur_sampler, across, gauss,
                                                             metas, "shadow_v4_blur_y_bind_group"));
  // The window's vertical blur draws onto its multisampled target; the corner's is single-sampled.
  kgpu::RenderPipeline blur_y_pipeline = steps.take(create_ui_pipeline(gpu.device, {.label = "shadow_v4_blur_y",
                                                                                    .layout = t.blur_pipeline_layout,
                                                                                    .vertex = gpu.blur_program.vs_y,
                                                                                    .fragment = gpu.blur_program.fs_y,
                                                                                    .vertices = blur_vertex_layout(),
                                                                                    .blend = kgpu::kBlendReplace,
                                                                                    .sample_count = 1,
                                                                                    .format = shape_texture.format()}));
  kgpu::TextureView shape_view = steps.view(shape_texture), across_view = steps.view(across),
                    readback_view = steps.view(readback);
  // Checked before encoding, so no pass is recorded with an object that failed to build.
  if (steps.failed()) return std::unexpected(*steps.error);

  auto encoder = gpu.device.create_command_encoder({.label = "shadow_v4_encoder"});
  if (!encoder) return std::unexpected(encoder.error());
  // Each pass clears its target to transparent, which leaves alpha 0 wherever the box does not
  // reach.
  auto pass_on = [&](const kgpu::TextureView& view) {
    kgpu::RenderPass pass = encoder->begin_render_pass(
        {.color_attachments = {{.view = view, .load_op = kgpu::LoadOp::Clear, .clear_value = {0, 0, 0, 0}}}});
    pass.set_bind_group(0, meta_group);
    return pass;
  };
  {
    kgpu::RenderPass pass = pass_on(shape_view);
    pass.set_pipeline(gpu.triangle_strip_no_msaa);
    pass.set_vertex_buffer(0, shape_buffer);
    pass.draw(static_cast<uint32_t>(shape.size()));
    pass.end();
  }
  // Round 0 blurs the shape into across; round 1 blurs across into readback. The order is fixed by
  // the bind groups, and both rounds draw the same quad of four vertices.
  for (int y = 0; y < 2; ++y) {
    kgpu::RenderPass pass = pass_on(y ? readback_view : across_view);
    pass.set_bind_group(1, y ? blur_y : blur_x);
    pass.set_pipeline(y ? blur_y_pipeline : t.blur_x_no_msaa_pipeline);
    pass.set_vertex_buffer(0, blur_vertices);
    pass.draw(4);
    pass.end();
  }
  // Bytes per row, rounded up to the multiple of 256 that WebGPU asks of texture-to-buffer copies.
  // For px = 17 the 68 bytes become 256; for px = 65 the 260 become 512.
  const uint32_t pitch = (px * 4 + 255) / 256 * 256;
  // The size is computed in 64 bits so that pitch * px cannot wrap.
  kgpu::Buffer output = steps.take(gpu.device.create_buffer({.label = "shadow_v4_output",
                                                             .size = uint64_t{pitch} * px,
                                                             .usage = BufferUsage::MapRead | BufferUsage::CopyDst}));
  if (steps.failed()) return std::unexpected(*steps.error);
  encoder->copy_texture_to_buffer({readback, {0, 0, 0}}, {output, {0, pitch, 0}}, {px, px, 1});
  auto commands = encoder->finish();
  if (!commands) return std::unexpected(commands.error());
  if (auto done = submit_and_wait(gpu.device, gpu.queue, std::move(*commands)); !done) {
    return std::unexpected(done.error());
  }
  if (auto mapped = kgpu::map_and_wait(gpu.device, output, 0, output.size()); !mapped) {
    return std::unexpected(mapped.error());
  }

  // The alpha of each texel, rows packed.
  const std::span<const std::byte> data = output.mapped_range();
  // Source rows are pitch bytes apart with four bytes per texel and alpha last; the packed rows
  // are px apart. With px = 17, texel (2, 1) is read from byte 256 + 8 + 3 = 267 and stored at
  // index 19.
  std::vector<uint8_t> alpha(size_t{px} * px);
  for (uint32_t y = 0; y < px; ++y) {
    for (uint32_t x = 0; x < px; ++x)
      alpha[size_t{y} * px + x] = static_cast<uint8_t>(data[size_t{y} * pitch + x * 4 + 3]);
  }
  // The mapped span is not valid after this, so the alpha had to be copied out first.
  output.unmap();
  auto bitmap = create_alpha_bitmap({gpu.device, gpu.queue, gpu.bitmap_texture_layout}, px, alpha);
  if (!bitmap) return std::unexpected(bitmap.error());
  return ShadowEntryV4{std::move(*bitmap), px};
}

// Returns null without a GPU. It does not look the key up before building, so each call with a GPU
// pays for a full build and its waits.
std::shared_ptr<const TextureBinding> UiContextData::shadow_v4(const ShadowKeyV4& key) {
  if (!gpu) return nullptr;
  auto entry = build_shadow_corner(*gpu, key);
  // The device failing under a build leaves nothing sound to draw with.
  if (!entry) klib::fatal(fmt::format("shadow corner build failed: {}", entry.error().message));
  return shadow_cache.put(key, std::move(*entry));
}

}  // namespace kgui
