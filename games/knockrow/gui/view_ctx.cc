/*
 * Copies the renderer's values out of a window's context and pairs them with its text lookup in a
 * shared ViewCtx.
 */
#include "games/knockrow/gui/view_ctx.h"

#include "kgui/ui/ui_context/gpu/ui_pipelines.h"

namespace knockrow::gui {

ViewGpuContext view_gpu_context(const kgui::UiContextData& ctx) {
  ViewGpuContext out{.ui_format = kgpu::TextureFormat::Rgba8Unorm,
                     .ui_sample_count = ctx.meta.sample_count,
                     .scale = ctx.meta.scale,
                     .surface_width = ctx.meta.px_size[0],
                     .surface_height = ctx.meta.px_size[1]};
  // Without a GPU the metadata is still filled; only device and queue keep their defaults.
  if (ctx.gpu) {
    out.device = ctx.gpu->device;
    out.queue = ctx.gpu->queue;
  }
  return out;
}

ViewCtx view_ctx_of(const kgui::UiContextData& ctx) {
  return make_view_ctx(view_gpu_context(ctx), ctx.meta.text_lookup);
}

}  // namespace knockrow::gui
