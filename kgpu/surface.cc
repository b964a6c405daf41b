/*
 * Connects an SDL window to a Vulkan swapchain and hands out its images one frame at a time.
 * Configuring checks the request against the surface, stores it and builds a swapchain; each
 * acquisition first rebuilds that swapchain if it is missing or marked stale, then wraps one image
 * as a texture. Presenting or discarding the frame submits any leftover synchronisation, queues
 * the present and marks the surface stale when something went wrong. Frames share the swapchain
 * they came from, so a rebuild can replace it while older frames are still in use. A surface must
 * be configured before a texture can be acquired.
 */
#include "kgpu/surface.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <mutex>

#include "kgpu/internal/core.h"
#include "kgpu/internal/objects.h"
#include "kgpu/internal/vk_util.h"
#include "kgpu/internal/window_surface.h"

namespace kgpu {

using detail::DeviceCore;
using detail::validation_error;
using detail::vk_error;

namespace detail {

namespace {
// One second in nanoseconds. The surface's lock is held for the whole wait, so other calls on the
// same surface can block that long before the acquisition gives up with SurfaceTimeout.
constexpr std::uint64_t kAcquireTimeoutNs = 1'000'000'000;
}  // namespace

// Shared by SurfaceCore and by each texture acquired from it, so replacing it there destroys it
// only after the last such texture is gone.
struct Swapchain : NoCopy {
  std::shared_ptr<DeviceCore> core;
  // Keeps the window surface alive until this swapchain is destroyed, even after SurfaceCore has
  // moved on to a new one. Its identity also decides whether a rebuild may pass this swapchain on
  // as the old one.
  std::shared_ptr<WindowSurface> surface;
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  // Owned by the swapchain and freed with it, so they are not destroyed one by one.
  std::vector<VkImage> images;
  std::vector<VkSemaphore> presentable;  // per image: signalled by its last submit, waited for by the present
  Extent3d size;
  TextureFormat format = TextureFormat::Bgra8Unorm;
  TextureUsage usage = TextureUsage::None;

  // Members are released only after this body has run, so the device and the window surface still
  // exist during the destroy calls. A swapchain whose creation failed is null here, which Vulkan
  // ignores.
  ~Swapchain() {
    // Presentation has no completion signal of its own: wait for the queue before the images go.
    (void)core->wait_idle();
    for (VkSemaphore semaphore : presentable) vkDestroySemaphore(core->device, semaphore, nullptr);
    vkDestroySwapchainKHR(core->device, swapchain, nullptr);
  }
};

// State shared by a Surface and its unfinished frames. Once config is set, device is set too, but
// swapchain may still be null, for instance after a lost surface or a failed first build. The
// stale flag is raised by a failed build, a suboptimal acquisition, a discarded frame or an
// unsuccessful present, and lowered only by a completed rebuild.
struct SurfaceCore : NoCopy {
  std::shared_ptr<InstanceCore> instance;
  // Not owned: the window must outlive the surface, because rebuilds ask it for its size and may
  // create a new surface on it.
  SDL_Window* window = nullptr;

  std::mutex mu;  // taken before the device's queue lock, never after it
  std::shared_ptr<WindowSurface> surface;
  std::shared_ptr<DeviceCore> device;
  // Empty until a configuration passes its checks. A rebuild overwrites its width and height with
  // the size really used.
  std::optional<SurfaceConfiguration> config;
  std::shared_ptr<Swapchain> swapchain;
  bool stale = false;  // rebuild the swapchain at the window's size before the next acquisition

  // The caller holds mu. A given size comes from configure; without one the window's present size
  // is followed.
  Result<void> rebuild_locked(std::optional<VkExtent2D> wanted);
  // The caller holds mu. Success leaves no swapchain, so rebuild_locked must finish before
  // anything is acquired.
  Result<void> recreate_surface_locked();
};

// The semaphore must outlive the submission that waits for it, which finish ensures by retaining
// the texture that holds this state.
AcquireState::~AcquireState() { vkDestroySemaphore(core->device, semaphore, nullptr); }

VkSurfaceKHR surface_handle(const Surface& surface) { return surface.impl()->surface->surface; }

namespace {

// An explicit mode is translated without looking at the supported bits, so configure has to check
// it. Auto takes the first supported bit in the order listed below: if only inherit and
// pre-multiplied are supported, it gives inherit.
VkCompositeAlphaFlagBitsKHR alpha_of(CompositeAlphaMode mode, VkCompositeAlphaFlagsKHR supported) {
  switch (mode) {
    case CompositeAlphaMode::Opaque: return VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    case CompositeAlphaMode::PreMultiplied: return VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR;
    case CompositeAlphaMode::PostMultiplied: return VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR;
    case CompositeAlphaMode::Inherit: return VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
    case CompositeAlphaMode::Auto: break;
  }
  for (auto bit : {VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR, VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR,
                   VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR, VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR}) {
    if (supported & bit) return bit;
  }
  return VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
}

// Read in both directions: from a requested mode to Vulkan's and from the driver's list back. The
// two automatic modes are left out because they are choices, not modes a driver reports.
constexpr std::pair<PresentMode, VkPresentModeKHR> kPresentModes[] = {
    {PresentMode::Fifo, VK_PRESENT_MODE_FIFO_KHR},
    {PresentMode::FifoRelaxed, VK_PRESENT_MODE_FIFO_RELAXED_KHR},
    {PresentMode::Mailbox, VK_PRESENT_MODE_MAILBOX_KHR},
    {PresentMode::Immediate, VK_PRESENT_MODE_IMMEDIATE_KHR}};

std::vector<VkPresentModeKHR> vk_present_modes(VkPhysicalDevice physical, VkSurfaceKHR surface) {
  std::uint32_t count = 0;
  vkGetPhysicalDeviceSurfacePresentModesKHR(physical, surface, &count, nullptr);
  std::vector<VkPresentModeKHR> modes(count);
  vkGetPhysicalDeviceSurfacePresentModesKHR(physical, surface, &count, modes.data());
  return modes;
}

// An explicit mode that the surface does not offer falls back to Fifo without an error, so a
// caller who cares should look in the capabilities first.
VkPresentModeKHR present_mode_of(PresentMode mode, VkPhysicalDevice physical, VkSurfaceKHR surface) {
  // Vulkan requires Fifo to be supported, so no query is needed here and it can serve as the
  // fallback below.
  if (mode == PresentMode::AutoVsync || mode == PresentMode::Fifo) return VK_PRESENT_MODE_FIFO_KHR;
  const std::vector<VkPresentModeKHR> modes = vk_present_modes(physical, surface);
  auto offered = [&](VkPresentModeKHR m) { return std::ranges::find(modes, m) != modes.end(); };
  if (mode == PresentMode::AutoNoVsync) {
    // Mailbox comes first because it avoids tearing without holding back the renderer; Immediate
    // may tear.
    for (auto wanted : {VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR}) {
      if (offered(wanted)) return wanted;
    }
    return VK_PRESENT_MODE_FIFO_KHR;
  }
  for (auto [ours, vk] : kPresentModes) {
    if (ours == mode && offered(vk)) return vk;
  }
  return VK_PRESENT_MODE_FIFO_KHR;
}

std::vector<TextureFormat> surface_formats(VkPhysicalDevice physical, VkSurfaceKHR surface) {
  std::uint32_t count = 0;
  vkGetPhysicalDeviceSurfaceFormatsKHR(physical, surface, &count, nullptr);
  std::vector<VkSurfaceFormatKHR> formats(count);
  vkGetPhysicalDeviceSurfaceFormatsKHR(physical, surface, &count, formats.data());
  std::vector<TextureFormat> result;
  for (const VkSurfaceFormatKHR& f : formats) {
    TextureFormat format;
    // Only this colour space is kept because rebuild_locked creates each swapchain with it. The
    // order of the tests matters: format has no value until from_vk has succeeded.
    if (f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR && from_vk(f.format, format) && !is_depth(format)) {
      result.push_back(format);
    }
  }
  return result;
}

}  // namespace

Result<void> SurfaceCore::recreate_surface_locked() {
  // The swapchain belongs to the lost surface and cannot be used with the new one. Frames still
  // holding it keep both it and the old surface alive.
  swapchain.reset();
  auto created = create_window_surface(instance, window);
  if (!created) {
    return std::unexpected(Error{ErrorKind::SurfaceLost,
                                 "the window's surface was lost and could not be created "
                                 "again: " +
                                     created.error().message});
  }
  surface = std::move(*created);
  return {};
}

Result<void> SurfaceCore::rebuild_locked(std::optional<VkExtent2D> wanted) {
  VkSurfaceCapabilitiesKHR caps;
  VkResult r = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device->physical, surface->surface, &caps);
  if (r == VK_ERROR_SURFACE_LOST_KHR) {
    if (auto recreated = recreate_surface_locked(); !recreated) return recreated;
    r = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device->physical, surface->surface, &caps);
  }
  if (r != VK_SUCCESS)
    return std::unexpected(vk_error(r, "failed to query the window's surface", ErrorKind::SurfaceLost));

  // The window's size now, unless the platform leaves it to the swapchain.
  VkExtent2D extent = caps.currentExtent;
  // Vulkan reports the largest 32-bit value when the swapchain decides the window's size, as on
  // Wayland. The requested size is then used, or the drawable size in pixels if there is none.
  if (extent.width == std::numeric_limits<std::uint32_t>::max()) {
    int w = 0, h = 0;
    SDL_Vulkan_GetDrawableSize(window, &w, &h);
    extent = wanted.value_or(VkExtent2D{std::uint32_t(w), std::uint32_t(h)});
  } else if (wanted) {
    extent = *wanted;
  }
  // Where the platform fixes the size, minimum and maximum are equal and win over the request:
  // asking for 64x48 on a window fixed at 80x40 gives 80x40.
  extent.width = std::clamp(extent.width, caps.minImageExtent.width, caps.maxImageExtent.width);
  extent.height = std::clamp(extent.height, caps.minImageExtent.height, caps.maxImageExtent.height);
  // A minimised window can report a maximum of zero. Marking the surface stale makes the next
  // acquisition try again, with the configuration kept.
  if (extent.width == 0 || extent.height == 0) {
    stale = true;
    return std::unexpected(Error{ErrorKind::SurfaceOutdated, "the window has no area to draw in"});
  }

  const SurfaceConfiguration& c = *config;
  // One image more than the frames in flight: a latency of 2 asks for 3 images, or 4 if the
  // surface needs at least 4. A maximum of 0 means that Vulkan sets no upper limit.
  std::uint32_t image_count = std::max(caps.minImageCount, c.desired_maximum_frame_latency + 1);
  if (caps.maxImageCount != 0) image_count = std::min(image_count, caps.maxImageCount);
  VkImageUsageFlags usage = to_vk(c.usage, c.format);
  // configure checked only the usages that were asked for, so the transfer-destination bit must
  // not reach the swapchain unless CopyDst was among them.
  if (!any(c.usage & TextureUsage::CopyDst)) usage &= ~VK_IMAGE_USAGE_TRANSFER_DST_BIT;

  const bool same_surface = swapchain && swapchain->surface == surface;
  VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
  info.surface = surface->surface;
  info.minImageCount = image_count;
  info.imageFormat = to_vk(c.format);
  info.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
  info.imageExtent = extent;
  info.imageArrayLayers = 1;
  info.imageUsage = usage;
  info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.preTransform = caps.currentTransform;
  info.compositeAlpha = alpha_of(c.alpha_mode, caps.supportedCompositeAlpha);
  info.presentMode = present_mode_of(c.present_mode, device->physical, surface->surface);
  info.clipped = VK_TRUE;
  // Vulkan accepts an old swapchain only if it belongs to the same surface, hence the null after
  // the surface was created again.
  info.oldSwapchain = same_surface ? swapchain->swapchain : VK_NULL_HANDLE;
  auto next = std::make_shared<Swapchain>();
  next->core = device;
  next->surface = surface;
  next->size = {extent.width, extent.height, 1};
  next->format = c.format;
  next->usage = c.usage;
  if ((r = vkCreateSwapchainKHR(device->device, &info, nullptr, &next->swapchain)) != VK_SUCCESS) {
    next->swapchain = VK_NULL_HANDLE;
    // Vulkan retires the old swapchain even when creating its successor fails, so it must not be
    // acquired from again.
    stale = true;
    return std::unexpected(
        vk_error(r, "failed to configure the window's surface",
                 r == VK_ERROR_OUT_OF_DATE_KHR ? ErrorKind::SurfaceOutdated : ErrorKind::SurfaceLost));
  }
  std::uint32_t count = 0;
  vkGetSwapchainImagesKHR(device->device, next->swapchain, &count, nullptr);
  next->images.resize(count);
  vkGetSwapchainImagesKHR(device->device, next->swapchain, &count, next->images.data());
  // One semaphore per image, not per frame: a present does not report when it has finished
  // waiting, but getting the same image back from an acquisition shows that its semaphore can be
  // used again.
  for (std::uint32_t i = 0; i < count; ++i) {
    VkSemaphoreCreateInfo semaphore_info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    VkSemaphore semaphore = VK_NULL_HANDLE;
    if ((r = vkCreateSemaphore(device->device, &semaphore_info, nullptr, &semaphore)) != VK_SUCCESS) {
      // Returning here destroys next, which frees the new swapchain and the semaphores already
      // added to it.
      return std::unexpected(vk_error(r, "failed to configure the window's surface", ErrorKind::OutOfMemory));
    }
    next->presentable.push_back(semaphore);
  }
  swapchain = std::move(next);  // the old one goes once the textures acquired from it are done
  config->width = extent.width;
  config->height = extent.height;
  stale = false;
  return {};
}

}  // namespace detail

using detail::SurfaceCore;

Result<Surface> Instance::create_surface(SDL_Window* window) const {
  if (window == nullptr || (SDL_GetWindowFlags(window) & SDL_WINDOW_VULKAN) == 0) {
    return std::unexpected(
        Error{ErrorKind::SurfaceCreation, "create_surface: the window is missing or lacks SDL_WINDOW_VULKAN"});
  }
  auto created = detail::create_window_surface(impl_, window);
  if (!created) return std::unexpected(created.error());
  auto core = std::make_shared<SurfaceCore>();
  core->instance = impl_;
  core->window = window;
  core->surface = std::move(*created);
  return Surface(std::move(core));
}

// The lock keeps the surface handle from being replaced during the queries. If the first query
// fails, the result has empty lists and no usages.
SurfaceCapabilities Surface::capabilities(const Adapter& adapter) const {
  std::lock_guard lock(impl_->mu);
  VkPhysicalDevice physical = adapter.impl()->physical;
  VkSurfaceKHR surface = impl_->surface->surface;
  SurfaceCapabilities result;
  VkSurfaceCapabilitiesKHR caps;
  if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physical, surface, &caps) != VK_SUCCESS) return result;
  result.formats = detail::surface_formats(physical, surface);
  for (auto [mode, bit] : {std::pair{CompositeAlphaMode::Opaque, VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR},
                           std::pair{CompositeAlphaMode::PreMultiplied, VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR},
                           std::pair{CompositeAlphaMode::PostMultiplied, VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR},
                           std::pair{CompositeAlphaMode::Inherit, VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR}}) {
    if (caps.supportedCompositeAlpha & bit) result.alpha_modes.push_back(mode);
  }
  result.usages = detail::from_vk(caps.supportedUsageFlags);
  for (VkPresentModeKHR vk : detail::vk_present_modes(physical, surface)) {
    for (auto [ours, known] : detail::kPresentModes) {
      if (vk == known) result.present_modes.push_back(ours);
    }
  }
  return result;
}

// Every check comes before the first change, so a rejected request leaves the previous
// configuration in force. The new one is stored before the rebuild, so it remains even if the
// window has no area yet.
Result<void> Surface::configure(const Device& device, const SurfaceConfiguration& config) const {
  SurfaceCore& s = *impl_;
  std::lock_guard lock(s.mu);
  const std::shared_ptr<DeviceCore>& core = device.impl()->core;
  std::vector<TextureFormat> formats = detail::surface_formats(core->physical, s.surface->surface);
  // Zeroed so that after a failed query the usage and alpha checks below see no supported bits.
  VkSurfaceCapabilitiesKHR caps{};
  vkGetPhysicalDeviceSurfaceCapabilitiesKHR(core->physical, s.surface->surface, &caps);
  const TextureUsage usages = detail::from_vk(caps.supportedUsageFlags);
  VkBool32 presents = VK_FALSE;
  vkGetPhysicalDeviceSurfaceSupportKHR(core->physical, core->queue_family, s.surface->surface, &presents);
  if (!presents) return std::unexpected(validation_error("configure: the device cannot present to this surface"));
  // The size only has to be non-zero, since the rebuild clamps it. A latency of 0 would ask for a
  // single image.
  if (config.width == 0 || config.height == 0 || std::ranges::find(formats, config.format) == formats.end() ||
      !has(usages, config.usage) || config.desired_maximum_frame_latency == 0) {
    return std::unexpected(validation_error(
        fmt::format("configure: size {}x{}, the format, the usage or a frame latency of {} is not supported by the "
                    "surface",
                    config.width, config.height, config.desired_maximum_frame_latency)));
  }
  if (config.alpha_mode != CompositeAlphaMode::Auto &&
      (caps.supportedCompositeAlpha & detail::alpha_of(config.alpha_mode, caps.supportedCompositeAlpha)) == 0) {
    return std::unexpected(validation_error("configure: the surface does not support that alpha mode"));
  }
  if (s.device != core) s.swapchain.reset();  // swapchains cannot pass from one device to another
  s.device = core;
  s.config = config;
  return s.rebuild_locked(VkExtent2D{config.width, config.height});
}

std::optional<SurfaceConfiguration> Surface::configuration() const {
  std::lock_guard lock(impl_->mu);
  return impl_->config;
}

// Holds the surface's lock throughout, so the swapchain cannot be replaced between the acquisition
// and the wrapping of its image.
Result<SurfaceTexture> Surface::get_current_texture() const {
  SurfaceCore& s = *impl_;
  std::lock_guard lock(s.mu);
  if (!s.config) return std::unexpected(validation_error("get_current_texture: the surface is not configured"));
  const std::shared_ptr<DeviceCore>& core = s.device;
  if (s.stale || !s.swapchain) {
    if (auto rebuilt = s.rebuild_locked(std::nullopt); !rebuilt) return std::unexpected(rebuilt.error());
  }
  // The second attempt follows a rebuild. If it also finds the surface out of date or lost, the
  // surface is rebuilt once more and the caller gets SurfaceOutdated instead of an endless loop.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Each attempt needs its own unsignalled semaphore, as those of earlier frames may still be
    // waited for by the GPU.
    VkSemaphoreCreateInfo semaphore_info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    VkSemaphore semaphore = VK_NULL_HANDLE;
    if (VkResult r = vkCreateSemaphore(core->device, &semaphore_info, nullptr, &semaphore); r != VK_SUCCESS) {
      return std::unexpected(vk_error(r, "failed to acquire the window's surface texture", ErrorKind::OutOfMemory));
    }
    std::uint32_t index = 0;
    VkResult r = vkAcquireNextImageKHR(core->device, s.swapchain->swapchain, detail::kAcquireTimeoutNs, semaphore,
                                       VK_NULL_HANDLE, &index);
    if (r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR) {
      const detail::Swapchain& sc = *s.swapchain;
      auto texture = std::make_shared<detail::TextureImpl>();
      texture->core = core;
      texture->label = "surface texture";
      texture->size = sc.size;
      texture->format = sc.format;
      texture->usage = sc.usage;
      texture->image = sc.images[index];
      // Vulkan can present an image only in this layout.
      texture->home = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
      // The swapchain owns the image, so the texture has to keep it alive.
      texture->swapchain = s.swapchain;
      texture->acquire = std::make_shared<detail::AcquireState>();
      texture->acquire->core = core;
      // Ownership passes here: from now on AcquireState destroys the semaphore.
      texture->acquire->semaphore = semaphore;
      texture->fresh = true;
      // A suboptimal image has really been acquired and can still be drawn and shown, so the
      // rebuild waits for the next call.
      if (r == VK_SUBOPTIMAL_KHR) s.stale = true;
      return SurfaceTexture(impl_, Texture(std::move(texture)), index, r == VK_SUBOPTIMAL_KHR);
    }
    // A failed acquisition never signals the semaphore, so it can be destroyed without waiting.
    vkDestroySemaphore(core->device, semaphore, nullptr);
    // A timeout does not mark the surface stale: a later call can acquire from the same swapchain.
    if (r == VK_TIMEOUT || r == VK_NOT_READY) {
      return std::unexpected(
          Error{ErrorKind::SurfaceTimeout, "timed out waiting for the window's next surface texture"});
    }
    if (r != VK_ERROR_OUT_OF_DATE_KHR && r != VK_ERROR_SURFACE_LOST_KHR) {
      return std::unexpected(vk_error(r, "failed to acquire the window's surface texture", ErrorKind::SurfaceLost));
    }
    // Out of date or lost: rebuild at the window's current size and try once more.
    if (r == VK_ERROR_SURFACE_LOST_KHR) {
      if (auto recreated = s.recreate_surface_locked(); !recreated) return std::unexpected(recreated.error());
    }
    // After a lost surface there is no swapchain left, so this has to succeed before the loop uses
    // it again.
    if (auto rebuilt = s.rebuild_locked(std::nullopt); !rebuilt) return std::unexpected(rebuilt.error());
  }
  return std::unexpected(Error{ErrorKind::SurfaceOutdated, "the surface stayed out of date after it was rebuilt"});
}

// SurfaceTexture

SurfaceTexture::SurfaceTexture(std::shared_ptr<SurfaceCore> surface, Texture texture, std::uint32_t image_index,
                               bool suboptimal)
    : surface_(std::move(surface)), texture_(std::move(texture)), image_index_(image_index), suboptimal_(suboptimal) {}

// Moving surface_ out empties it in the source, and that makes the source's destructor do nothing.
SurfaceTexture::SurfaceTexture(SurfaceTexture&& other) noexcept
    : surface_(std::move(other.surface_)),
      texture_(std::move(other.texture_)),
      image_index_(other.image_index_),
      suboptimal_(other.suboptimal_) {}

SurfaceTexture::~SurfaceTexture() { finish(false); }

void SurfaceTexture::present() { finish(true); }

void SurfaceTexture::discard() { finish(false); }

// Runs its work once: taking surface_ marks the frame as finished, so the destructor after a
// present, or a second call, returns at once.
void SurfaceTexture::finish(bool show) {
  if (!surface_) return;
  std::shared_ptr<SurfaceCore> surface = std::move(surface_);
  Texture texture = std::move(texture_);
  detail::TextureImpl& t = *texture.impl();
  const std::shared_ptr<DeviceCore>& core = t.core;
  std::vector<std::unique_ptr<detail::Recorder>> recorders;
  VkResult presented = VK_SUCCESS;
  {
    // Vulkan requires access to a queue to be serialised, so the lock covers both the submit and
    // the present. It is released before the surface's lock is taken below, which keeps the order
    // of the two.
    std::lock_guard lock(core->mu);
    if (!t.acquire->waited) {
      // No submitted command used the image: give it a defined layout, and wait for it.
      if (auto recorder = core->begin_recorder(core)) {
        detail::ImageBarriers barriers;
        barriers.from_undefined(t, std::nullopt);
        barriers.record((*recorder)->cmd);
        detail::note_texture(**recorder, texture.impl());
        if (core->end_recorder(**recorder)) recorders.push_back(std::move(*recorder));
      }
    }
    // The semaphore is chosen by image index, matching the way they were created. A discarded
    // frame signals none, because no present would wait for it and a binary semaphore cannot be
    // signalled twice without a wait between.
    VkSemaphore ready = show ? t.swapchain->presentable[image_index_] : VK_NULL_HANDLE;
    // Submitted even when there are no recorders, because this submission signals the semaphore
    // that the present waits for.
    if (core->submit_locked(recorders, {}, ready)) {
      // With the lock held, the last entry is the submission just made. Retaining the texture
      // there keeps its image, swapchain and acquire semaphore alive until the GPU is done with
      // them.
      core->in_flight.back().retained.push_back(texture.impl());
      if (show) {
        VkPresentInfoKHR info{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
        info.waitSemaphoreCount = 1;
        info.pWaitSemaphores = &ready;
        info.swapchainCount = 1;
        info.pSwapchains = &t.swapchain->swapchain;
        info.pImageIndices = &image_index_;
        presented = vkQueuePresentKHR(core->queue, &info);
      }
    } else {
      // The semaphore will not be signalled, so presenting would wait for nothing. The frame is
      // dropped and the surface is marked stale below.
      presented = VK_ERROR_DEVICE_LOST;
    }
  }
  recorders.clear();
  if (!show || presented != VK_SUCCESS) {
    // A discarded image stays acquired until the swapchain is rebuilt; a present that found the
    // surface out of date or lost asks for the same.
    std::lock_guard lock(surface->mu);
    // A suboptimal present also ends up here, since it is not VK_SUCCESS.
    surface->stale = true;
  }
}

}  // namespace kgpu
