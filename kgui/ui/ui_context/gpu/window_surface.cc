/*
 * Puts a window's surface into use at a given pixel size, with the device, format and modes stored
 * beside it.
 */
#include "kgui/ui/ui_context/gpu/window_surface.h"

namespace kgui {

kgpu::Result<void> WindowSurface::configure(uint32_t width, uint32_t height) const {
  // Reported as success, so callers need no special case for offscreen windows.
  if (!surface) return {};
  return surface.configure(device, {.usage = kgpu::TextureUsage::RenderAttachment | kgpu::TextureUsage::CopyDst,
                                    .format = format,
                                    .width = width,
                                    .height = height,
                                    .present_mode = present_mode,
                                    .alpha_mode = alpha_mode,
                                    .desired_maximum_frame_latency = 2});
}

}  // namespace kgui
