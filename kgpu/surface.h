#pragma once

// A window's surface: configure it, take its current texture each frame, draw into the texture and
// present it. A surface that has fallen out of date or was lost is rebuilt at the window's current
// size by the next get_current_texture, so a window keeps drawing after a resize it was not told of.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kgpu/device.h"
#include "kgpu/error.h"
#include "kgpu/handle.h"
#include "kgpu/instance.h"
#include "kgpu/resources.h"
#include "kgpu/types.h"

namespace kgpu {

namespace detail {
struct SurfaceCore;
}  // namespace detail

struct SurfaceConfiguration {
  TextureUsage usage = TextureUsage::RenderAttachment;
  TextureFormat format = TextureFormat::Bgra8Unorm;
  // Clamped to what the window allows now (normally exactly its size in pixels).
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PresentMode present_mode = PresentMode::AutoVsync;
  CompositeAlphaMode alpha_mode = CompositeAlphaMode::Auto;
  std::uint32_t desired_maximum_frame_latency = 2;
};

struct SurfaceCapabilities {
  std::vector<TextureFormat> formats;  // the platform's preferred format first
  std::vector<CompositeAlphaMode> alpha_modes;
  std::vector<PresentMode> present_modes;  // in the driver's order, only the four explicit modes
  TextureUsage usages = TextureUsage::None;
};

// One acquired texture of the surface. Present it, or discard it (which its destructor does); a
// discarded frame is not shown.
class SurfaceTexture {
 public:
  SurfaceTexture(std::shared_ptr<detail::SurfaceCore> surface, Texture texture, std::uint32_t image_index,
                 bool suboptimal);
  SurfaceTexture(SurfaceTexture&& other) noexcept;
  SurfaceTexture& operator=(SurfaceTexture&&) = delete;
  ~SurfaceTexture();

  const Texture& texture() const { return texture_; }
  // The surface no longer matches its window exactly; it is rebuilt before the next frame.
  bool suboptimal() const { return suboptimal_; }

  void present();
  void discard();

 private:
  void finish(bool show);

  std::shared_ptr<detail::SurfaceCore> surface_;
  Texture texture_;
  std::uint32_t image_index_;
  bool suboptimal_;
};

class Surface : public Handle<detail::SurfaceCore> {
 public:
  using Handle::Handle;

  SurfaceCapabilities capabilities(const Adapter& adapter) const;
  Result<void> configure(const Device& device, const SurfaceConfiguration& config) const;
  // The configuration in force (its size is the one actually used), if configured.
  std::optional<SurfaceConfiguration> configuration() const;
  // Errors: Validation (not configured), SurfaceTimeout, SurfaceOutdated (the window has no area),
  // SurfaceLost (it could not be created again), OutOfMemory, DeviceLost.
  Result<SurfaceTexture> get_current_texture() const;
};

}  // namespace kgpu
