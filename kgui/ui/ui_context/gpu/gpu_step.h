#pragma once

// GpuSteps: a run of GPU object creations that keeps the first failure. Each `take` hands back the object, or
// an empty handle once something failed, so a set-up reads as a list of creations with one check at the end:
//
//   GpuSteps steps;
//   kgpu::Buffer buffer = steps.take(device.create_buffer(desc));
//   kgpu::BindGroup group = steps.take(device.create_bind_group({... buffer ...}));
//   if (steps.failed()) return std::unexpected(*steps.error);
//
// After a failure the later creations still run, with empty handles, which kgpu refuses with an error of its
// own; only the first error is kept, since it names the cause. `view` is the one step that needs a guard.

#include <optional>
#include <utility>

#include "kgpu/error.h"
#include "kgpu/resources.h"

namespace kgui {

struct GpuSteps {
  std::optional<kgpu::Error> error;

  template <class T>
  T take(kgpu::Result<T> result) {
    if (result) return std::move(*result);
    if (!error) error = std::move(result.error());
    return T{};
  }
  void take(kgpu::Result<void> result) {
    if (!result && !error) error = std::move(result.error());
  }
  // A default view of `texture`, or an empty view when the texture could not be made.
  kgpu::TextureView view(const kgpu::Texture& texture) {
    return texture ? take(texture.create_view()) : kgpu::TextureView{};
  }
  bool failed() const { return error.has_value(); }
};

}  // namespace kgui
