#pragma once

// The GPU choices of a new window: the device limits every window asks for, the device request, the surface
// format and the present mode. create_window_gpu makes them once per window; every later reconfiguration of
// the surface reuses them.

#include <expected>
#include <optional>
#include <span>
#include <string>

#include "kgpu/kgpu.h"

namespace kgui {

// The fixed, modest limits of a window's device; only the 2-D texture size follows the adapter.
kgpu::RequiredLimits window_device_limits(const kgpu::Limits& adapter);

// Requests the window's device ("device_for_window"); a refusal reads "Failed to create device: " and the
// GPU layer's reason.
std::expected<kgpu::Device, std::string> request_window_device(const kgpu::Adapter& adapter,
                                                               const kgpu::RequiredLimits& limits);

// The first format that is not sRGB, else the first; none when the surface offers none. The UI's frames are
// already gamma-encoded, so a plain format shows them as drawn.
std::optional<kgpu::TextureFormat> choose_surface_format(std::span<const kgpu::TextureFormat> formats);

// FIFO-relaxed when asked for and offered, else FIFO: the one mode every surface has (a driver's first mode
// may tear).
kgpu::PresentMode choose_present_mode(bool relaxed_vsync, std::span<const kgpu::PresentMode> offered);

}  // namespace kgui
