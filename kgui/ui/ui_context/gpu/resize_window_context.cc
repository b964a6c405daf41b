/*
 * Applies one resize request to a window's context. The context's meta is updated first, because
 * the uniform write and the new targets both read the size from it. GPU errors are logged and the
 * steps after them still run, so one failed write or configuration does not hold back the rest. A
 * context without a GPU still gets its new viewport and scale.
 */
#include "kgui/ui/ui_context/gpu/resize_window_context.h"

#include "kgui/ui/ui_context/ui_context_data.h"
#include "klib/macros/logger.h"

namespace kgui {

namespace {

constexpr const char* kResizeLogTarget = "kgui::ui::ui_context::gpu";

void log_resize_failure(const char* what, const kgpu::Error& e) {
  KLOG_ERROR(kResizeLogTarget, "{}: {}", what, e.message);
}

}  // namespace

ResizeOutcome resize_window_context(UiContextData& ctx, const std::atomic<uint32_t>& generation,
                                    const WindowSurface* surface, const ResizeRequest& request) {
  if (generation.load() != request.generation) return ResizeOutcome::Superseded;
  UiContextMeta& meta = ctx.meta;
  UiGpu* gpu = ctx.gpu.get();
  const bool size_changed = request.viewport.size != meta.px_size;
  if (size_changed) {
    meta.set_viewport(request.viewport.origin, request.viewport.size);
    if (gpu != nullptr) {
      if (auto written = write_ui_meta(*gpu, meta); !written)
        log_resize_failure("UiMeta write failed", written.error());
      GpuSteps steps;
      // The new set is built beside the old one, which stays in gpu until the move below.
      SizeTargets targets = create_size_dependent_targets(steps, gpu->device, meta.px_size, gpu->blur_program, meta,
                                                          gpu->blur_gauss_list.buffer, gpu->blur_meta_list.buffer,
                                                          gpu->bitmap_texture_layout);
      // A failed set keeps the old one: drawing at the old size beats drawing with missing targets.
      if (steps.failed()) {
        log_resize_failure("Size-dependent targets failed", *steps.error);
      } else {
        gpu->targets = std::move(targets);
      }
    }
    ctx.reset_shadow_cache();
  }
  // The targets keep their size: it is in device pixels.
  if (request.scale_changed && meta.set_window_scale(request.window_scale)) {
    if (gpu != nullptr) {
      if (auto written = write_ui_meta(*gpu, meta); !written)
        log_resize_failure("UiMeta write failed", written.error());
    }
  }
  // The surface is configured even when the size is unchanged.
  if (surface != nullptr) {
    if (auto configured = surface->configure(request.viewport.size[0], request.viewport.size[1]); !configured) {
      log_resize_failure("Surface configuration failed", configured.error());
    }
  }
  // A newer request made in the meantime turns the result into Superseded, although this request's
  // changes stay in place.
  return generation.load() == request.generation ? ResizeOutcome::Applied : ResizeOutcome::Superseded;
}

}  // namespace kgui
