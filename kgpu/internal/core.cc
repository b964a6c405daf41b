/*
 * Records, submits and retires work on one Vulkan queue. Queue writes gather in a pending
 * recorder, which submit_locked places ahead of the caller's recorders in a batch that signals the
 * next timeline value. poll compares the timeline with the serials stored beside submissions and
 * callbacks, drops what has finished, then runs the callbacks. Dropping a recorder hands its
 * command pool and standard-size staging chunks back to the free lists that begin_recorder and
 * stage_locked draw from. The functions ending in _locked use state guarded by mu without taking
 * it, so the caller must hold it.
 */
#include "kgpu/internal/core.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "kgpu/internal/objects.h"
#include "kgpu/internal/vk_util.h"

namespace kgpu::detail {

namespace {

// Staging chunks of this size are kept for reuse; larger ones are freed after use.
constexpr std::uint64_t kStagingChunkSize = 1 << 20;
// Slices start at multiples of this. A copy from buffer to image needs its offset aligned to the
// texel size, which is at most 4 bytes for the texture formats here.
constexpr std::uint64_t kStagingAlignment = 16;

// Orders everything recorded after it behind every write made before it, in this command buffer or
// any earlier submission.
void global_barrier(VkCommandBuffer cmd, VkPipelineStageFlags2 dst_stage, VkAccessFlags2 dst_access) {
  VkMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
  barrier.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  // Only writes need to be made available; earlier reads are already ordered by the stage masks.
  barrier.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
  barrier.dstStageMask = dst_stage;
  barrier.dstAccessMask = dst_access;
  VkDependencyInfo dependency{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dependency.memoryBarrierCount = 1;
  dependency.pMemoryBarriers = &barrier;
  vkCmdPipelineBarrier2(cmd, &dependency);
}

// vkDestroyDevice and vkDestroyInstance release a lock of the Vulkan loader's through a tail call, so to
// ThreadSanitizer the release comes from their caller, and it reports the unlock of an unlocked mutex with no
// frame of the loader in its stack. Called from these two alone, such a report has a frame that names the loader's
// call (scripts/tsan_suppressions.txt).
[[gnu::noinline]] void vulkan_loader_destroy_device(VkDevice device) { vkDestroyDevice(device, nullptr); }
[[gnu::noinline]] void vulkan_loader_destroy_instance(VkInstance instance) { vkDestroyInstance(instance, nullptr); }

// The GPU must be done with the chunk. Freeing mapped memory also unmaps it, so there is no
// separate unmap call.
void destroy_chunk(VkDevice device, StagingChunk& chunk) {
  vkDestroyBuffer(device, chunk.buffer, nullptr);
  vkFreeMemory(device, chunk.memory, nullptr);
}

}  // namespace

InstanceCore::~InstanceCore() {
  if (messenger != VK_NULL_HANDLE) {
    // Extension functions are not core Vulkan entry points, so this one is looked up through the
    // instance. The messenger is a child of the instance and has to go first.
    auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
    destroy(instance, messenger, nullptr);
  }
  if (instance != VK_NULL_HANDLE) vulkan_loader_destroy_instance(instance);
}

// Members are destroyed after this body, so core is still alive during the call. If this was its
// last reference, ~DeviceCore runs next and frees what has just been recycled.
Recorder::~Recorder() {
  if (core) core->recycle(*this);
}

// The wait comes before any destruction, and the device goes last because everything else here was
// created from it. A null device means there is nothing to release.
DeviceCore::~DeviceCore() {
  if (device == VK_NULL_HANDLE) return;
  vkDeviceWaitIdle(device);
  // Destroying a pool also frees the command buffer allocated from it.
  for (auto [pool, cmd] : free_pools) vkDestroyCommandPool(device, pool, nullptr);
  for (StagingChunk& chunk : free_staging) destroy_chunk(device, chunk);
  vkDestroySemaphore(device, timeline, nullptr);
  vulkan_loader_destroy_device(device);
}

// Does nothing when the naming function was not loaded or the label is empty. The label is copied
// because Vulkan wants a null-terminated string, which a string_view does not promise.
void DeviceCore::set_name(VkObjectType type, std::uint64_t handle, std::string_view label) const {
  if (instance->set_object_name == nullptr || label.empty()) return;
  std::string name(label);
  VkDebugUtilsObjectNameInfoEXT info{VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT};
  info.objectType = type;
  info.objectHandle = handle;
  info.pObjectName = name.c_str();
  instance->set_object_name(device, &info);
}

// Writes a byte of each page of new memory (its contents are undefined until written, so nothing is lost).
// A read would only map the shared zero page, and the first real write would fault again.
void DeviceCore::fault_in(VkDeviceMemory memory, VkDeviceSize size) const {
  void* mapped = nullptr;
  if (vkMapMemory(device, memory, 0, VK_WHOLE_SIZE, 0, &mapped) != VK_SUCCESS) return;  // then the queue faults them
  static const auto page = VkDeviceSize(sysconf(_SC_PAGESIZE));
  // Nobody reads these bytes back, so without volatile the compiler could drop the stores.
  auto* bytes = static_cast<volatile std::byte*>(mapped);
  // With 4096-byte pages, a size of 10000 writes at 0, 4096 and 8192, touching all three pages.
  for (VkDeviceSize at = 0; at < size; at += page) bytes[at] = std::byte{0};
  vkUnmapMemory(device, memory);
}

// Makes two passes over the memory types: first those with the required and preferred flags, then
// those with the required ones alone. A failed allocation moves on to the next candidate, so an
// exhausted heap need not fail the call. The error reports the last failure.
Result<VkDeviceMemory> DeviceCore::allocate(const VkMemoryRequirements& requirements, VkMemoryPropertyFlags required,
                                            VkMemoryPropertyFlags preferred, std::string_view what,
                                            VkMemoryPropertyFlags* flags_out) {
  if (requirements.size > max_allocation_size) {
    return std::unexpected(
        Error{ErrorKind::OutOfMemory, fmt::format("out of GPU memory for {}: {} bytes exceed the largest allocation "
                                                  "of {} bytes",
                                                  what, requirements.size, max_allocation_size)});
  }
  // Stays in place if no memory type matches, so that case is reported as out of memory too.
  VkResult last = VK_ERROR_OUT_OF_DEVICE_MEMORY;
  for (VkMemoryPropertyFlags want : {required | preferred, required}) {
    for (std::uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
      VkMemoryPropertyFlags flags = memory.memoryTypes[i].propertyFlags;
      // Bit i of memoryTypeBits permits type i: 0b0110 allows types 1 and 2 only. The second test
      // rejects a type that lacks even one wanted flag.
      if ((requirements.memoryTypeBits & (1u << i)) == 0 || (flags & want) != want) continue;
      VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
      info.allocationSize = requirements.size;
      info.memoryTypeIndex = i;
      VkDeviceMemory result = VK_NULL_HANDLE;
      last = vkAllocateMemory(device, &info, nullptr, &result);
      if (last == VK_SUCCESS) {
        // The caller gets the flags of the type actually chosen, since the preferred ones may be
        // absent.
        if (flags_out != nullptr) *flags_out = flags;
        if (host_memory && (flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) != 0) fault_in(result, requirements.size);
        return result;
      }
    }
  }
  return std::unexpected(vk_error(last, fmt::format("out of GPU memory for {} ({} bytes)", what, requirements.size),
                                  ErrorKind::OutOfMemory));
}

// `self` must own this same object: the recorder keeps it as its reference to the device and
// recycles itself through it.
Result<std::unique_ptr<Recorder>> DeviceCore::begin_recorder(const std::shared_ptr<DeviceCore>& self) {
  auto recorder = std::make_unique<Recorder>();
  recorder->core = self;
  {
    // Held only while taking a pool. Callers coming through pending_locked already hold mu, which
    // fits the lock order.
    std::lock_guard lock(pool_mu);
    if (!free_pools.empty()) {
      std::tie(recorder->pool, recorder->cmd) = free_pools.back();
      free_pools.pop_back();
    }
  }
  if (recorder->pool != VK_NULL_HANDLE) {
    // Resetting the pool resets its command buffer too. A submitted recorder is destroyed only
    // after its work has completed, so a pool from the free list is not in use by the GPU.
    vkResetCommandPool(device, recorder->pool, 0);
  } else {
    VkCommandPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    pool_info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    pool_info.queueFamilyIndex = queue_family;
    if (VkResult r = vkCreateCommandPool(device, &pool_info, nullptr, &recorder->pool); r != VK_SUCCESS) {
      return std::unexpected(vk_error(r, "failed to create a command pool", ErrorKind::OutOfMemory));
    }
    VkCommandBufferAllocateInfo alloc{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    alloc.commandPool = recorder->pool;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = 1;
    if (VkResult r = vkAllocateCommandBuffers(device, &alloc, &recorder->cmd); r != VK_SUCCESS) {
      return std::unexpected(vk_error(r, "failed to allocate a command buffer", ErrorKind::OutOfMemory));
    }
  }
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  if (VkResult r = vkBeginCommandBuffer(recorder->cmd, &begin); r != VK_SUCCESS) {
    return std::unexpected(vk_error(r, "failed to begin a command buffer", ErrorKind::OutOfMemory));
  }
  // Stands in for tracking hazards between submissions: whatever is recorded next sees all earlier
  // writes.
  global_barrier(recorder->cmd, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
                 VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT);
  return recorder;
}

// Seeing the timeline reach a serial does not by itself make GPU writes visible to host reads.
// Mapped buffers therefore depend on this last barrier.
Result<void> DeviceCore::end_recorder(Recorder& recorder) {
  global_barrier(recorder.cmd, VK_PIPELINE_STAGE_2_HOST_BIT, VK_ACCESS_2_HOST_READ_BIT);
  if (VkResult r = vkEndCommandBuffer(recorder.cmd); r != VK_SUCCESS) {
    return std::unexpected(vk_error(r, "failed to record a command buffer", ErrorKind::OutOfMemory));
  }
  return {};
}

// Called from ~Recorder, once the GPU no longer uses the recorder's contents. The handles are
// cleared at the end, so a second call would add nothing to the free lists.
void DeviceCore::recycle(Recorder& recorder) {
  std::lock_guard lock(pool_mu);
  if (recorder.pool != VK_NULL_HANDLE) free_pools.emplace_back(recorder.pool, recorder.cmd);
  for (StagingChunk& chunk : recorder.staging) {
    if (chunk.size == kStagingChunkSize) {
      // The chunk stays mapped while it waits in the free list; only its fill level is reset.
      chunk.used = 0;
      free_staging.push_back(chunk);
    } else {
      destroy_chunk(device, chunk);
    }
  }
  recorder.pool = VK_NULL_HANDLE;
  recorder.staging.clear();
}

// The pointer is good only while mu stays held, since submit_locked moves the recorder out. A
// failed start leaves `pending` empty, and the next call tries again. A pending recorder holds the
// device that holds it, a cycle that ends when it is submitted or at shutdown.
Result<Recorder*> DeviceCore::pending_locked(const std::shared_ptr<DeviceCore>& self) {
  if (!pending) {
    auto recorder = begin_recorder(self);
    if (!recorder) return std::unexpected(recorder.error());
    pending = std::move(*recorder);
  }
  return pending.get();
}

// Tries the newest chunk first, then a recycled one, then creates one. Room left in older chunks
// is not revisited. The caller fills the slice through `data` before the submit, and the memory
// stays reserved until the recorder is destroyed.
Result<StagingSlice> DeviceCore::stage_locked(const std::shared_ptr<DeviceCore>& self, std::uint64_t size) {
  auto recorder = pending_locked(self);
  if (!recorder) return std::unexpected(recorder.error());
  std::vector<StagingChunk>& chunks = (*recorder)->staging;
  if (!chunks.empty()) {
    StagingChunk& chunk = chunks.back();
    // Rounds up to the alignment: with 100 bytes used, 115 / 16 * 16 gives 112, and a 50-byte
    // slice then sets `used` to 162.
    std::uint64_t offset = (chunk.used + kStagingAlignment - 1) / kStagingAlignment * kStagingAlignment;
    if (offset + size <= chunk.size) {
      chunk.used = offset + size;
      return StagingSlice{chunk.buffer, offset, chunk.mapped + offset};
    }
  }
  StagingChunk chunk;
  // Chunks in the free list all have the standard size, so a larger request goes straight to
  // creation.
  if (size <= kStagingChunkSize) {
    std::lock_guard lock(pool_mu);
    if (!free_staging.empty()) {
      chunk = free_staging.back();
      free_staging.pop_back();
    }
  }
  if (chunk.buffer == VK_NULL_HANDLE) {
    // A 100-byte request makes a chunk of 1048576 bytes, which recycle keeps; one of 3000000 bytes
    // makes a chunk of exactly that size, which recycle destroys.
    chunk.size = std::max(size, kStagingChunkSize);
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    info.size = chunk.size;
    info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    if (VkResult r = vkCreateBuffer(device, &info, nullptr, &chunk.buffer); r != VK_SUCCESS) {
      return std::unexpected(vk_error(r, "failed to create a staging buffer", ErrorKind::OutOfMemory));
    }
    VkMemoryRequirements requirements;
    vkGetBufferMemoryRequirements(device, chunk.buffer, &requirements);
    // Coherent memory needs no flush after the CPU writes to it.
    auto memory_result = allocate(
        requirements, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, 0, "staging memory");
    if (!memory_result) {
      // The recorder owns the chunk only once it is pushed at the end, so each failure before that
      // has to release it here.
      vkDestroyBuffer(device, chunk.buffer, nullptr);
      return std::unexpected(memory_result.error());
    }
    chunk.memory = *memory_result;
    void* mapped = nullptr;
    // Mapping is tried only if binding succeeded, and `r` then holds the result of whichever call
    // failed.
    if (VkResult r = vkBindBufferMemory(device, chunk.buffer, chunk.memory, 0);
        r != VK_SUCCESS || (r = vkMapMemory(device, chunk.memory, 0, VK_WHOLE_SIZE, 0, &mapped)) != VK_SUCCESS) {
      destroy_chunk(device, chunk);
      return std::unexpected(vk_error(r, "failed to map staging memory", ErrorKind::OutOfMemory));
    }
    chunk.mapped = static_cast<std::byte*>(mapped);
  }
  chunk.used = size;
  chunks.push_back(chunk);
  return StagingSlice{chunk.buffer, 0, chunk.mapped};
}

// Mapped buffers are checked before anything is changed, so a validation error leaves the queue
// writes pending for a later submit.
Result<void> DeviceCore::submit_locked(std::vector<std::unique_ptr<Recorder>>& recorders,
                                       std::span<const VkSemaphoreSubmitInfo> extra_waits, VkSemaphore signal_binary) {
  for (const auto& recorder : recorders) {
    for (const auto& buffer : recorder->mappable) {
      if (buffer->map_state != MapState::Unmapped) {
        return std::unexpected(validation_error(
            fmt::format("buffer \"{}\" is used by a submit while it is mapped or being mapped", buffer->label)));
      }
    }
  }
  if (pending) {
    if (auto ended = end_recorder(*pending); !ended) return ended;
    // Queue writes go first, so the commands submitted with them see the written data.
    recorders.insert(recorders.begin(), std::move(pending));
  }
  std::vector<VkCommandBufferSubmitInfo> cmds;
  std::vector<VkSemaphoreSubmitInfo> waits(extra_waits.begin(), extra_waits.end());
  std::vector<AcquireState*> newly_waited;
  for (const auto& recorder : recorders) {
    VkCommandBufferSubmitInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO};
    info.commandBuffer = recorder->cmd;
    cmds.push_back(info);
    for (const auto& acquire : recorder->acquires) {
      // A binary semaphore can be waited for only once per signal. `waited` covers earlier
      // submits, and `newly_waited` covers two recorders in this batch that use the same surface
      // image.
      if (acquire->waited || std::ranges::find(newly_waited, acquire.get()) != newly_waited.end()) continue;
      VkSemaphoreSubmitInfo wait{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
      wait.semaphore = acquire->semaphore;
      wait.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
      waits.push_back(wait);
      newly_waited.push_back(acquire.get());
    }
  }
  VkSemaphoreSubmitInfo signals[2] = {{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO},
                                      {VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO}};
  signals[0].semaphore = timeline;
  // last_submitted advances only after success. If it is 7, this batch signals 8 and is stored
  // with serial 8; a failed submit leaves 8 for the next one.
  signals[0].value = last_submitted + 1;
  signals[0].stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  signals[1].semaphore = signal_binary;
  signals[1].stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  VkSubmitInfo2 submit{VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
  submit.waitSemaphoreInfoCount = std::uint32_t(waits.size());
  submit.pWaitSemaphoreInfos = waits.data();
  submit.commandBufferInfoCount = std::uint32_t(cmds.size());
  submit.pCommandBufferInfos = cmds.data();
  // The second signal counts only when the caller passed a semaphore. Being binary, it needs no
  // value.
  submit.signalSemaphoreInfoCount = signal_binary != VK_NULL_HANDLE ? 2 : 1;
  submit.pSignalSemaphoreInfos = signals;
  if (VkResult r = vkQueueSubmit2(queue, 1, &submit, VK_NULL_HANDLE); r != VK_SUCCESS) {
    return std::unexpected(vk_error(r, "failed to submit work to the GPU", ErrorKind::DeviceLost));
  }
  // Marked only now, so that after a failed submit a later one still waits for the acquisition.
  for (AcquireState* acquire : newly_waited) acquire->waited = true;
  // Serials enter in ascending order, which lets poll stop at the first unfinished one.
  in_flight.push_back(InFlight{++last_submitted, std::move(recorders), {}});
  recorders.clear();
  return {};
}

// Waits without holding mu, collects finished work under it, then destroys and calls back after
// releasing it. In Wait mode the result tells whether the queue was already finished on entry;
// otherwise, whether everything submitted is finished now.
Result<bool> DeviceCore::poll(PollMode mode) {
  std::uint64_t target = 0;
  std::uint64_t completed = 0;
  {
    std::lock_guard lock(mu);
    // Fixes what to wait for: work submitted by other threads during the wait does not prolong it.
    target = last_submitted;
  }
  if (VkResult r = vkGetSemaphoreCounterValue(device, timeline, &completed); r != VK_SUCCESS) {
    return std::unexpected(vk_error(r, "failed to poll the GPU device", ErrorKind::DeviceLost));
  }
  const bool was_empty = completed >= target;
  if (mode == PollMode::Wait && !was_empty) {
    VkSemaphoreWaitInfo wait{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
    wait.semaphoreCount = 1;
    wait.pSemaphores = &timeline;
    wait.pValues = &target;
    if (VkResult r = vkWaitSemaphores(device, &wait, std::numeric_limits<std::uint64_t>::max()); r != VK_SUCCESS) {
      return std::unexpected(vk_error(r, "failed to wait for the GPU device", ErrorKind::DeviceLost));
    }
  }

  std::vector<InFlight> done;
  std::vector<MapRequest> maps;
  std::vector<WorkDone> callbacks;
  bool all_done = false;
  {
    std::lock_guard lock(mu);
    // Read again, as the counter may have advanced since the first reading.
    if (VkResult r = vkGetSemaphoreCounterValue(device, timeline, &completed); r != VK_SUCCESS) {
      return std::unexpected(vk_error(r, "failed to poll the GPU device", ErrorKind::DeviceLost));
    }
    while (!in_flight.empty() && in_flight.front().serial <= completed) {
      done.push_back(std::move(in_flight.front()));
      in_flight.pop_front();
    }
    // Unfinished requests move to the front, and the returned range holds the ready ones in their
    // old order. With 5 completed, serials 4, 7, 5 become 7 followed by 4, 5.
    auto ready_maps =
        std::ranges::stable_partition(map_requests, [&](const MapRequest& m) { return m.serial > completed; });
    for (auto it = ready_maps.begin(); it != ready_maps.end(); ++it) {
      MapRequest& request = *it;
      if (!request.error) {
        BufferImpl& buffer = *request.buffer;
        if (buffer.map_state == MapState::Pending) {
          buffer.map_state = MapState::Mapped;
          // Without coherent memory the CPU could read stale cached bytes. The whole allocation is
          // invalidated, which avoids aligning a smaller range.
          if (!buffer.coherent) {
            VkMappedMemoryRange range{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
            range.memory = buffer.memory;
            range.size = VK_WHOLE_SIZE;
            vkInvalidateMappedMemoryRanges(device, 1, &range);
          }
        } else {
          request.error =
              validation_error(fmt::format("buffer \"{}\" was unmapped before its mapping completed", buffer.label));
        }
      }
      maps.push_back(std::move(request));
    }
    map_requests.erase(ready_maps.begin(), ready_maps.end());
    auto ready_work = std::ranges::stable_partition(work_done, [&](const WorkDone& w) { return w.serial > completed; });
    std::ranges::move(ready_work, std::back_inserter(callbacks));
    work_done.erase(ready_work.begin(), ready_work.end());
    all_done = completed >= last_submitted;
  }
  // Recorders go before the callbacks run, so their pools and staging chunks can already be reused
  // by work a callback starts.
  done.clear();
  // mu is free here, so a callback may call back into the device without deadlocking. Map
  // callbacks run before work-done callbacks, whatever their serials.
  for (MapRequest& request : maps) {
    if (request.error) {
      request.callback(std::unexpected(std::move(*request.error)));
    } else {
      request.callback({});
    }
  }
  for (WorkDone& work : callbacks) work.callback();
  return mode == PollMode::Wait ? was_empty : all_done;
}

Result<void> DeviceCore::wait_idle() {
  // Vulkan requires access to the queue to be synchronized, so submits on other threads block
  // until it is idle. Finished work is not retired here; that is left to poll.
  std::lock_guard lock(mu);
  if (VkResult r = vkQueueWaitIdle(queue); r != VK_SUCCESS) {
    return std::unexpected(vk_error(r, "failed to wait for the GPU queue", ErrorKind::DeviceLost));
  }
  return {};
}

void DeviceCore::shutdown() {
  (void)poll(PollMode::Wait);
  std::unique_ptr<Recorder> unsubmitted;
  std::deque<InFlight> left;
  std::vector<MapRequest> maps;
  std::vector<WorkDone> callbacks;
  {
    std::lock_guard lock(mu);
    // Everything is moved out under the lock and destroyed or called after it, for the same
    // reasons as in poll.
    unsubmitted = std::move(pending);
    left = std::move(in_flight);
    maps = std::move(map_requests);
    callbacks = std::move(work_done);
    shut_down = true;
  }
  // Something is left if poll failed or another submit followed its snapshot. Its objects must not
  // be destroyed while the GPU may still use them.
  if (!left.empty()) vkDeviceWaitIdle(device);
  left.clear();
  // This recorder never reached the GPU, so dropping it needs no wait.
  unsubmitted.reset();
  for (MapRequest& request : maps) {
    request.callback(std::unexpected(validation_error("the device was destroyed before the mapping completed")));
  }
  // These still run, so code waiting for a work-done callback is not left hanging.
  for (WorkDone& work : callbacks) work.callback();
}

}  // namespace kgpu::detail
