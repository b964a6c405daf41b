#include "kgpu/internal/window_surface.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <SDL2/SDL_vulkan.h>
#include <fmt/format.h>
// vulkan_xcb.h uses xcb's types without including their header.
#include <xcb/xcb.h>

#include <vulkan/vulkan_xcb.h>

#include "kgpu/internal/vk_util.h"

namespace kgpu::detail {

WindowSurface::~WindowSurface() {
  vkDestroySurfaceKHR(instance->instance, surface, nullptr);
  if (connection != nullptr) xcb_disconnect(connection);
}

namespace {

Error creation_error(std::string_view why) {
  return Error{ErrorKind::SurfaceCreation, fmt::format("failed to create a surface for the window: {}", why)};
}

}  // namespace

// On X11 the surface gets a connection of its own to the window's X server. The driver presents through the
// surface's connection from its own threads (a queue thread for FIFO presentation, the rendering thread's
// acquire and present), and every flush or round trip there reads whatever the server sent meanwhile into that
// connection's queue. Made on SDL's connection, such a read could take an event between the event loop's last
// look at the queue and its sleep on the connection's socket: the loop then slept on with the event unseen, a
// wake from another thread included (SDL's wake is a message through the X server). With a connection of its
// own, the main thread is the only reader of SDL's.
Result<std::shared_ptr<WindowSurface>> create_window_surface(const std::shared_ptr<InstanceCore>& instance,
                                                             SDL_Window* window) {
  auto result = std::make_shared<WindowSurface>();
  result->instance = instance;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (instance->xcb_surface && SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11) {
    xcb_connection_t* connection = xcb_connect(XDisplayString(info.info.x11.display), nullptr);
    if (xcb_connection_has_error(connection) != 0) {
      xcb_disconnect(connection);
      return std::unexpected(creation_error("no connection of its own to the X server"));
    }
    result->connection = connection;
    VkXcbSurfaceCreateInfoKHR create{VK_STRUCTURE_TYPE_XCB_SURFACE_CREATE_INFO_KHR};
    create.connection = connection;
    create.window = static_cast<xcb_window_t>(info.info.x11.window);
    if (VkResult r = vkCreateXcbSurfaceKHR(instance->instance, &create, nullptr, &result->surface); r != VK_SUCCESS) {
      result->surface = VK_NULL_HANDLE;
      return std::unexpected(vk_error(r, "failed to create a surface for the window", ErrorKind::SurfaceCreation));
    }
    return result;
  }
  if (!SDL_Vulkan_CreateSurface(window, instance->instance, &result->surface)) {
    result->surface = VK_NULL_HANDLE;
    return std::unexpected(creation_error(SDL_GetError()));
  }
  return result;
}

}  // namespace kgpu::detail
