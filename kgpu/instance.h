#pragma once

// The entry point: an instance of the Vulkan 1.3 runtime, its adapters and window surfaces.

#include <functional>
#include <string>
#include <string_view>

#include "kgpu/device.h"
#include "kgpu/error.h"
#include "kgpu/handle.h"
#include "kgpu/types.h"

struct SDL_Window;

namespace kgpu {

namespace detail {
struct InstanceCore;
struct AdapterImpl;
}  // namespace detail

class Surface;

struct InstanceDesc {
  // Turns on the Khronos validation layer (with synchronisation checks); its warnings and errors go
  // to on_validation_message, or to standard error when that is empty.
  bool validation = false;
  std::function<void(std::string_view)> on_validation_message;
};

struct AdapterOptions {
  PowerPreference power_preference = PowerPreference::None;
  bool force_fallback_adapter = false;  // only a software (CPU) adapter
  const Surface* compatible_surface = nullptr;
};

struct AdapterInfo {
  std::string name;
  DeviceType device_type = DeviceType::Other;
};

class Adapter : public Handle<detail::AdapterImpl> {
 public:
  using Handle::Handle;

  AdapterInfo info() const;
  Limits limits() const;
  Result<Device> request_device(const DeviceDesc& desc = {}) const;
};

class Instance : public Handle<detail::InstanceCore> {
 public:
  using Handle::Handle;

  static Result<Instance> create(const InstanceDesc& desc = {});

  Result<Adapter> request_adapter(const AdapterOptions& options = {}) const;
  // The window must have been created with SDL_WINDOW_VULKAN and must outlive the surface.
  Result<Surface> create_surface(SDL_Window* window) const;
};

}  // namespace kgpu
