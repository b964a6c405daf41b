/*
 * Copies a frame's recorded arrays into GPU buffers and keeps the bind groups in step with the
 * buffers they name. One Uploader carries the report through all the uploads, and its growth bits
 * decide which groups are rebuilt. The context's encode step closes the open row first, then
 * uploads, then refreshes its own handles to the queue and vertex buffer.
 */
#include "kgui/ui/ui_context/gpu/encode_buffers.h"

#include <span>
#include <vector>

#include "kgui/ui/ui_context/gpu/ui_pipelines.h"
#include "kgui/ui/ui_context/render_operations.h"
#include "kgui/ui/ui_context/ui_context_data.h"
#include "klib/macros/logger.h"

namespace kgui {
namespace {

constexpr const char* kEncodeLogTarget = "kgui::ui::ui_context";

// Gathers the outcome of successive uploads as one bit per FrameBuffer value: Gauss is 2, so its
// bit is 1 << 2 = 4.
struct Uploader {
  UiGpu& gpu;
  UploadReport report;

  template <class T>
  void upload(FrameBuffer which, GrowableBuffer& target, const std::vector<T>& array) {
    if (array.empty()) return;
    const auto bytes = std::as_bytes(std::span(array));
    const int bit = 1 << static_cast<int>(which);
    // An array that fills the buffer exactly still fits, so only a larger one causes a
    // replacement.
    if (target.capacity < bytes.size()) {
      GpuSteps steps;
      kgpu::Buffer grown = steps.take(
          gpu.device.create_buffer({.label = target.buffer.label(), .size = bytes.size(), .usage = target.usage}));
      // On failure the old buffer and capacity stay paired and neither bit is set, so no bind
      // group is rebuilt for it.
      if (steps.failed()) {
        KLOG_ERROR(kEncodeLogTarget, "Failed to grow a frame buffer: {}", steps.error->message);
        return;
      }
      target = {std::move(grown), bytes.size(), target.usage};
      // Set before the write, so that a failed write still leaves the growth on record and the
      // bind groups move to the new buffer.
      report.replaced |= bit;
    }
    if (auto written = gpu.queue.write_buffer(target.buffer, 0, bytes); !written) {
      KLOG_ERROR(kEncodeLogTarget, "Failed to write a frame buffer: {}", written.error().message);
      return;
    }
    report.written |= bit;
  }
};

// The three groups share the weight and meta buffers and differ in their source texture, so growth
// of either buffer affects all three. They are stored only once all exist; after a failure the old
// set stays complete.
void rebuild_blur_bind_groups(UiGpu& gpu) {
  SizeTargets& t = gpu.targets;
  GpuSteps steps;
  auto group = [&](const kgpu::Texture& source, const char* label) {
    return steps.take(create_blur_bind_group(gpu.device, t.blur_layout, t.blur_sampler, source,
                                             gpu.blur_gauss_list.buffer, gpu.blur_meta_list.buffer, label));
  };
  kgpu::BindGroup x = group(t.render_texture, "blur_x_bindgroup");
  kgpu::BindGroup shadow_x = group(t.shadow_texture, "blur_shadow_x_bindgroup");
  kgpu::BindGroup y = group(t.blur_texture, "blur_y_bindgroup");
  if (steps.failed()) {
    KLOG_ERROR(kEncodeLogTarget, "Failed to rebuild the blur bind groups: {}", steps.error->message);
    return;
  }
  t.blur_x_bind_group = std::move(x);
  t.blur_shadow_x_bind_group = std::move(shadow_x);
  t.blur_y_bind_group = std::move(y);
}

// Uniforms and stops sit in one group, so replacing either means making it anew. The old group is
// kept if that fails.
void rebuild_gradient_bind_group(UiGpu& gpu) {
  SizeTargets& t = gpu.targets;
  auto group = create_gradient_bind_group(gpu.device, t.gradient_layout, t.gradient_uniform_list.buffer,
                                          t.gradient_stops.buffer);
  if (!group) {
    KLOG_ERROR(kEncodeLogTarget, "Failed to rebuild the gradient bind group: {}", group.error().message);
    return;
  }
  t.gradient_bind_group = std::move(*group);
}

}  // namespace

UploadReport upload_frame_arrays(UiGpu& gpu, const RenderBuffers& buffers) {
  Uploader up{gpu, {}};
  up.upload(FrameBuffer::Colored, gpu.vertices, buffers.colored);
  up.upload(FrameBuffer::Textured, gpu.bitmap_vertices, buffers.textured);
  up.upload(FrameBuffer::Gauss, gpu.blur_gauss_list, buffers.gauss);
  up.upload(FrameBuffer::BlurMetas, gpu.blur_meta_list, buffers.blur_metas);
  up.upload(FrameBuffer::BlurVertices, gpu.blur_vertices, buffers.blur_vertices);
  // Checked after both uploads, so one rebuild picks up the final buffers even when both grew.
  // Vertex buffers need no such step: they are not in these groups.
  if (up.report.grew(FrameBuffer::Gauss) || up.report.grew(FrameBuffer::BlurMetas)) rebuild_blur_bind_groups(gpu);

  SizeTargets& t = gpu.targets;
  up.upload(FrameBuffer::GradientVertices, t.gradient_vertices, buffers.gradient_vertices);
  up.upload(FrameBuffer::GradientUniforms, t.gradient_uniform_list, buffers.gradient_uniforms);
  up.upload(FrameBuffer::GradientStops, t.gradient_stops, buffers.gradient_stops);
  if (up.report.grew(FrameBuffer::GradientUniforms) || up.report.grew(FrameBuffer::GradientStops)) {
    rebuild_gradient_bind_group(gpu);
  }
  return up.report;
}

// The row is flushed before the upload so that its last open range is closed in time for drawing.
void UiContextData::encode_buffers() {
  flush_current_row();
  if (gpu != nullptr) {
    upload_frame_arrays(*gpu, render_buffers);
    // Taken after the upload, because growth may have replaced the vertex buffer; an earlier copy
    // would name the old one.
    gpu_queue = gpu->queue;
    gpu_colored = gpu->vertices.buffer;
  }
  // Runs with or without a GPU, if a hook is set.
  if (trim_glyph_cache) trim_glyph_cache(meta.frame_counter);
  // A record-only context has no GPU copy for in-place updates to write to.
  if (gpu != nullptr) render_id.mark_uploaded();
}

}  // namespace kgui
