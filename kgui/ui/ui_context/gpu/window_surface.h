#pragma once

// WindowSurface: what a window's frames and resizes need of its GPU surface: the surface (empty for a window
// without one, such as an offscreen test window), the device it is configured for, and the format, alpha mode
// and present mode chosen once when the window's GPU was set up. Every reconfiguration reuses them.
//
// The resize generation beside it (WindowState::resize_generation) is raised on the main thread for every size
// or scale event of the window; a resize whose generation is no longer current stops.

#include <cstdint>

#include "kgpu/kgpu.h"

namespace kgui {

struct WindowSurface {
  kgpu::Surface surface;
  kgpu::Device device;
  kgpu::TextureFormat format = kgpu::TextureFormat::Bgra8Unorm;
  kgpu::CompositeAlphaMode alpha_mode = kgpu::CompositeAlphaMode::Auto;
  kgpu::PresentMode present_mode = kgpu::PresentMode::Fifo;

  // Configures the surface for `width` x `height` device pixels (render attachment and copy destination, a
  // frame latency of 2); nothing for a window without a surface.
  kgpu::Result<void> configure(uint32_t width, uint32_t height) const;
};

}  // namespace kgui
