#pragma once

// The shared state behind instances, adapters and devices: the queue with its submissions in flight,
// the queue writes waiting for the next submit, completion callbacks, recycled command pools and
// staging memory.
//
// Lifetimes: every GPU object holds the DeviceCore, so the VkDevice outlives them. Submissions in
// flight hold the objects they use, so an object whose last handle goes while the GPU still uses it
// is destroyed when a poll sees that submission complete. The user-facing Device and Queue handles
// share a DeviceOwner; when the last of them goes, the owner waits for the GPU and completes
// everything, which also breaks the cycle DeviceCore -> submission -> object -> DeviceCore.
//
// Locks: `mu` (the queue lock) may be followed by `pool_mu`, never the reverse. Objects are never
// destroyed while `mu` is held, because some destructors (swapchains) take it.

#include <vulkan/vulkan.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kgpu/error.h"
#include "kgpu/resources.h"
#include "kgpu/types.h"

namespace kgpu {
class Surface;
}  // namespace kgpu

namespace kgpu::detail {

// The base of every record that owns Vulkan objects: a copy would destroy them twice.
struct NoCopy {
  NoCopy() = default;
  NoCopy(const NoCopy&) = delete;
  NoCopy& operator=(const NoCopy&) = delete;
};

struct InstanceCore {
  VkInstance instance = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
  std::function<void(std::string_view)> on_validation_message;
  PFN_vkSetDebugUtilsObjectNameEXT set_object_name = nullptr;
  bool xcb_surface = false;  // VK_KHR_xcb_surface is enabled

  InstanceCore() = default;
  InstanceCore(const InstanceCore&) = delete;
  ~InstanceCore();
};

struct AdapterImpl {
  std::shared_ptr<InstanceCore> instance;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkPhysicalDeviceProperties properties{};
  std::uint32_t queue_family = 0;
};

Limits adapter_limits(const VkPhysicalDeviceProperties& properties);
VkSurfaceKHR surface_handle(const Surface& surface);

struct DeviceCore;
struct AcquireState;  // a surface image between its acquisition and its last submit (surface.cc)

// A block of CPU-visible memory that queue writes stage their bytes in.
struct StagingChunk {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  std::byte* mapped = nullptr;
  std::uint64_t size = 0;
  std::uint64_t used = 0;
};

// One command buffer being recorded or in flight, with everything it keeps alive until the GPU is
// done with it. Its destructor recycles the command pool and the staging chunks.
struct Recorder {
  std::shared_ptr<DeviceCore> core;
  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  std::vector<std::shared_ptr<const void>> retained;
  std::vector<std::shared_ptr<AcquireState>> acquires;  // surface images the submit must wait for
  std::vector<std::shared_ptr<BufferImpl>> mappable;    // must be unmapped when submitted
  std::vector<StagingChunk> staging;

  Recorder() = default;
  Recorder(const Recorder&) = delete;
  ~Recorder();

  void retain(std::shared_ptr<const void> object) { retained.push_back(std::move(object)); }
};

struct InFlight {
  std::uint64_t serial = 0;
  std::vector<std::unique_ptr<Recorder>> recorders;
  std::vector<std::shared_ptr<const void>> retained;
};

struct MapRequest {
  std::shared_ptr<BufferImpl> buffer;
  std::uint64_t serial = 0;
  std::optional<Error> error;
  MapCallback callback;
};

struct WorkDone {
  std::uint64_t serial = 0;
  std::move_only_function<void()> callback;
};

struct StagingSlice {
  VkBuffer buffer = VK_NULL_HANDLE;
  std::uint64_t offset = 0;
  std::byte* data = nullptr;
};

struct DeviceCore {
  std::shared_ptr<InstanceCore> instance;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  std::uint32_t queue_family = 0;
  VkPhysicalDeviceMemoryProperties memory{};
  bool host_memory = false;  // a software (CPU) device: its memory is this process's own pages
  Limits limits;
  std::uint64_t max_allocation_size = 0;
  std::uint64_t max_buffer_size = 0;
  VkSemaphore timeline = VK_NULL_HANDLE;  // signalled with each submission's serial

  // Guarded by mu.
  std::mutex mu;
  std::uint64_t last_submitted = 0;
  std::deque<InFlight> in_flight;
  std::vector<WorkDone> work_done;
  std::vector<MapRequest> map_requests;
  std::unique_ptr<Recorder> pending;  // queue writes for the next submit
  bool shut_down = false;             // no Device or Queue handle is left: nobody polls any more

  // Guarded by pool_mu.
  std::mutex pool_mu;
  std::vector<std::pair<VkCommandPool, VkCommandBuffer>> free_pools;
  std::vector<StagingChunk> free_staging;

  DeviceCore() = default;
  DeviceCore(const DeviceCore&) = delete;
  ~DeviceCore();

  void set_name(VkObjectType type, std::uint64_t handle, std::string_view label) const;

  // Memory of a type allowed by `requirements` with all `required` flags, preferring one that also
  // has `preferred`. On a software device its pages are faulted in here, on the calling thread: left
  // to the queue, the first command that writes a large texture (its zero fill) faults thousands of
  // pages in one by one, and every submission behind it waits (tens of milliseconds for 40 MB).
  Result<VkDeviceMemory> allocate(const VkMemoryRequirements& requirements, VkMemoryPropertyFlags required,
                                  VkMemoryPropertyFlags preferred, std::string_view what,
                                  VkMemoryPropertyFlags* flags_out = nullptr);
  void fault_in(VkDeviceMemory memory, VkDeviceSize size) const;

  // A command buffer ready for recording, begun with a barrier that orders it after all earlier
  // submissions.
  Result<std::unique_ptr<Recorder>> begin_recorder(const std::shared_ptr<DeviceCore>& self);
  // Ends recording with a barrier that makes its writes visible to the CPU.
  Result<void> end_recorder(Recorder& recorder);

  // The recorder for queue writes (begun on first use) and room in its staging memory.
  Result<Recorder*> pending_locked(const std::shared_ptr<DeviceCore>& self);
  Result<StagingSlice> stage_locked(const std::shared_ptr<DeviceCore>& self, std::uint64_t size);

  // Submits the queue writes and then `recorders` as one batch that signals the next serial. On
  // success the recorders move into the in-flight list; on failure they stay in `recorders` for the
  // caller to drop after unlocking.
  Result<void> submit_locked(std::vector<std::unique_ptr<Recorder>>& recorders,
                             std::span<const VkSemaphoreSubmitInfo> extra_waits = {},
                             VkSemaphore signal_binary = VK_NULL_HANDLE);

  Result<bool> poll(PollMode mode);
  Result<void> wait_idle();
  // Waits for the GPU and completes everything; called when the last Device or Queue handle goes.
  void shutdown();

  void recycle(Recorder& recorder);
};

struct DeviceOwner {
  std::shared_ptr<DeviceCore> core;
  ~DeviceOwner() { core->shutdown(); }
};

}  // namespace kgpu::detail
