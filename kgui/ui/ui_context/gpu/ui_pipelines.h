#pragma once

// UiGpu: the GPU side of a window's render context: the fixed pipelines every frame draws with, the buffers
// that exist from the start, and the size-dependent targets. create_ui_pipelines builds it once, when the
// window's device is ready, so no frame ever compiles a shader.
//
//   UiContextMeta meta;
//   auto gpu = create_ui_pipelines(device, queue, surface_format, {{0, 0}, {800, 600}}, window_scale, meta);
//   if (!gpu) KLOG_ERROR(...);
//
// The frame (render_frame_to_gpu) and the resize use it under the window's context lock, like the rest of the
// context; `frames_in_flight` is also decremented from the device's poll thread, hence atomic.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "kgpu/kgpu.h"
#include "kgui/ui/ui_context/gpu/size_targets.h"
#include "kgui/ui/ui_context/texture_cache_key.h"

namespace kgui {

class UiContextMeta;

struct UiViewport {
  std::array<uint32_t, 2> origin{};
  std::array<uint32_t, 2> size{};
};

// The main program's shader modules.
struct UiMainProgram {
  kgpu::ShaderModule vs_main, fs_main;
  kgpu::ShaderModule vs_main_bitmap, fs_main_bitmap, fs_main_alpha_bitmap;
  kgpu::ShaderModule vs_main_glyph, fs_alpha_glyph_array, fs_rgba_glyph_array;
  kgpu::ShaderModule vs_main_opacity, fs_main_opacity;
};

struct UiGpu {
  kgpu::Device device;
  kgpu::Queue queue;
  // The window surface's format, the target of the frame copy.
  kgpu::TextureFormat surface_format = kgpu::TextureFormat::Bgra8Unorm;

  kgpu::BindGroupLayout ui_meta_layout;
  kgpu::BindGroupLayout bitmap_texture_layout;       // every 2-D texture bind group of the toolkit
  kgpu::BindGroupLayout glyph_array_texture_layout;  // glyph atlases
  kgpu::BindGroupLayout frame_cp_layout;
  // UiMeta, rewritten on every size or scale change.
  kgpu::Buffer ui_meta_buffer;
  kgpu::BindGroup ui_meta_bind_group;
  // Four frame-copy vertices: a full-screen triangle strip.
  kgpu::Buffer view_vertices;

  kgpu::RenderPipeline triangle_list;
  kgpu::RenderPipeline triangle_strip;
  kgpu::RenderPipeline triangle_list_no_msaa;
  kgpu::RenderPipeline triangle_strip_no_msaa;
  kgpu::RenderPipeline bitmap;          // alpha blending: bitmap operations
  kgpu::RenderPipeline bitmap_pm;       // premultiplied
  kgpu::RenderPipeline bitmap_replace;  // restores the window's content into the multisampled target
  kgpu::RenderPipeline alpha_bitmap;
  kgpu::RenderPipeline glyph_alpha_array;
  kgpu::RenderPipeline glyph_rgba_array;
  kgpu::RenderPipeline opacity;
  kgpu::RenderPipeline frame_copy;       // into a surface format that is not sRGB
  kgpu::RenderPipeline frame_copy_srgb;  // into an sRGB surface format

  BlurProgram blur_program;
  GrowableBuffer blur_gauss_list;
  GrowableBuffer blur_meta_list;
  GrowableBuffer vertices;         // colour vertices
  GrowableBuffer bitmap_vertices;  // textured vertices
  GrowableBuffer blur_vertices;

  // Frames submitted and not yet finished on the GPU.
  std::shared_ptr<std::atomic<uint32_t>> frames_in_flight = std::make_shared<std::atomic<uint32_t>>(0);
  // Set by a frame skipped for too many frames in flight: the next completion asks for it again.
  std::shared_ptr<std::atomic<bool>> retry_on_completion = std::make_shared<std::atomic<bool>>(false);

  SizeTargets targets;
  // This GPU's identity in the texture registries (texture_cache_key.h): textures made here are shared with
  // the widgets of this window only.
  std::shared_ptr<const TextureToken> texture_token = std::make_shared<const TextureToken>();
};

// The device pixels per logical unit of a window at `window_scale`: max(1.1 x clamp(window_scale, 0.1, 10), 1).
float ui_scale_for(float window_scale);

// Builds the pipelines and buffers for a window of `viewport` device pixels at `window_scale`, and fills
// `meta`'s viewport fields (zoom 1.1, sample count 4).
kgpu::Result<UiGpu> create_ui_pipelines(const kgpu::Device& device, const kgpu::Queue& queue,
                                        kgpu::TextureFormat surface_format, UiViewport viewport, float window_scale,
                                        UiContextMeta& meta);

// Queues the write of `meta`'s UiMeta into the uniform buffer.
kgpu::Result<void> write_ui_meta(const UiGpu& gpu, const UiContextMeta& meta);

}  // namespace kgui
