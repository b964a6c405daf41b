#pragma once

// The VkSurfaceKHR of a window, and where it is made (window_surface.cc, compiled on its own: it includes the
// window system's headers, whose macros would reach the sources after it in a unity batch).

#include <vulkan/vulkan.h>

#include <memory>

#include "kgpu/internal/core.h"

struct SDL_Window;
struct xcb_connection_t;

namespace kgpu::detail {

// Swapchains keep the surface they were made for alive.
struct WindowSurface : NoCopy {
  std::shared_ptr<InstanceCore> instance;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  // On X11, the connection to the X server that the driver presents through: the surface's own, closed after
  // the surface is destroyed (null elsewhere).
  xcb_connection_t* connection = nullptr;

  ~WindowSurface();
};

Result<std::shared_ptr<WindowSurface>> create_window_surface(const std::shared_ptr<InstanceCore>& instance,
                                                             SDL_Window* window);

}  // namespace kgpu::detail
