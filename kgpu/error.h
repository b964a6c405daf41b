#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace kgpu {

enum class ErrorKind : std::uint8_t {
  InstanceCreation,  // no Vulkan loader or driver, or the validation layer is missing
  AdapterNotFound,   // no adapter offers Vulkan 1.3 with what kgpu needs
  DeviceCreation,
  OutOfMemory,
  DeviceLost,
  Validation,  // the call broke a usage rule (sizes, usages, ranges, states)
  SurfaceCreation,
  SurfaceLost,      // the window's surface is gone and could not be created again
  SurfaceOutdated,  // the surface no longer matches its window (e.g. a window of zero size)
  SurfaceTimeout,
};

struct Error {
  ErrorKind kind;
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace kgpu
