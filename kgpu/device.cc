/*
 * Creates the Vulkan device and implements the queue operations on top of it. request_device
 * checks the requested limits, creates the device and its timeline semaphore, and fills a shared
 * DeviceCore that Device and Queue methods then reach through impl_->core. Queue writes do not run
 * at once: they copy the caller's bytes into a staging slice and record a GPU copy in the core's
 * pending recorder, which a later submission sends. The core's mutex guards that recorder,
 * submission and the list of completion callbacks, so helpers ending in _locked are called with it
 * held.
 */
#include "kgpu/device.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <optional>
#include <string>

#include "kgpu/instance.h"
#include "kgpu/internal/core.h"
#include "kgpu/internal/objects.h"
#include "kgpu/internal/vk_util.h"

namespace kgpu {

using detail::DeviceCore;
using detail::Recorder;
using detail::validation_error;
using detail::vk_error;

namespace {

// The first requested limit that the adapter does not offer, as "name: requested R, the adapter allows A".
std::optional<std::string> limit_above_adapter(const RequiredLimits& want, VkPhysicalDevice physical,
                                               const VkPhysicalDeviceLimits& l) {
  // maxBufferSize is not part of VkPhysicalDeviceLimits; it has to be queried through the
  // properties chain.
  VkPhysicalDeviceMaintenance4Properties maintenance4{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_4_PROPERTIES};
  VkPhysicalDeviceProperties2 properties{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
  properties.pNext = &maintenance4;
  vkGetPhysicalDeviceProperties2(physical, &properties);
  // The request is one number for all three axes, so the weakest axis decides: counts of 65535,
  // 65535 and 1024 allow 1024.
  const std::uint32_t workgroups =
      std::min({l.maxComputeWorkGroupCount[0], l.maxComputeWorkGroupCount[1], l.maxComputeWorkGroupCount[2]});
  // Vulkan counts scalar components while the request counts variables of up to four components.
  // With 128 vertex outputs and 112 fragment inputs, 112 / 4 = 28 variables pass between the
  // stages.
  const std::uint32_t inter_stage = std::min(l.maxVertexOutputComponents, l.maxFragmentInputComponents) / 4;
  // One row of the comparison. Values are widened to 64 bits so that 32-bit limits and buffer
  // sizes share one test; an empty `requested` means the caller did not ask for that limit and the
  // row is skipped.
  struct Check {
    const char* name;
    std::optional<std::uint64_t> requested;
    std::uint64_t allowed;
    bool alignment = false;  // smaller is more
  };
  // The order matters only for the message: when several limits are too high, the earliest row is
  // the one reported.
  const Check checks[] = {
      {"maxTextureDimension1D", want.max_texture_dimension_1d, l.maxImageDimension1D},
      {"maxTextureDimension2D", want.max_texture_dimension_2d, l.maxImageDimension2D},
      {"maxTextureDimension3D", want.max_texture_dimension_3d, l.maxImageDimension3D},
      {"maxTextureArrayLayers", want.max_texture_array_layers, l.maxImageArrayLayers},
      {"maxBindGroups", want.max_bind_groups, l.maxBoundDescriptorSets},
      {"maxDynamicUniformBuffersPerPipelineLayout", want.max_dynamic_uniform_buffers_per_pipeline_layout,
       l.maxDescriptorSetUniformBuffersDynamic},
      {"maxDynamicStorageBuffersPerPipelineLayout", want.max_dynamic_storage_buffers_per_pipeline_layout,
       l.maxDescriptorSetStorageBuffersDynamic},
      {"maxSampledTexturesPerShaderStage", want.max_sampled_textures_per_shader_stage,
       l.maxPerStageDescriptorSampledImages},
      {"maxSamplersPerShaderStage", want.max_samplers_per_shader_stage, l.maxPerStageDescriptorSamplers},
      {"maxStorageBuffersPerShaderStage", want.max_storage_buffers_per_shader_stage,
       l.maxPerStageDescriptorStorageBuffers},
      {"maxStorageTexturesPerShaderStage", want.max_storage_textures_per_shader_stage,
       l.maxPerStageDescriptorStorageImages},
      {"maxUniformBuffersPerShaderStage", want.max_uniform_buffers_per_shader_stage,
       l.maxPerStageDescriptorUniformBuffers},
      {"maxUniformBufferBindingSize", want.max_uniform_buffer_binding_size, l.maxUniformBufferRange},
      {"maxStorageBufferBindingSize", want.max_storage_buffer_binding_size, l.maxStorageBufferRange},
      {"maxVertexBuffers", want.max_vertex_buffers, l.maxVertexInputBindings},
      {"maxBufferSize", want.max_buffer_size, maintenance4.maxBufferSize},
      {"maxVertexAttributes", want.max_vertex_attributes, l.maxVertexInputAttributes},
      {"maxVertexBufferArrayStride", want.max_vertex_buffer_array_stride, l.maxVertexInputBindingStride},
      {"maxInterStageShaderVariables", want.max_inter_stage_shader_variables, inter_stage},
      {"minUniformBufferOffsetAlignment", want.min_uniform_buffer_offset_alignment, l.minUniformBufferOffsetAlignment,
       true},
      {"minStorageBufferOffsetAlignment", want.min_storage_buffer_offset_alignment, l.minStorageBufferOffsetAlignment,
       true},
      {"maxColorAttachments", want.max_color_attachments, l.maxColorAttachments},
      {"maxComputeWorkgroupStorageSize", want.max_compute_workgroup_storage_size, l.maxComputeSharedMemorySize},
      {"maxComputeInvocationsPerWorkgroup", want.max_compute_invocations_per_workgroup,
       l.maxComputeWorkGroupInvocations},
      {"maxComputeWorkgroupSizeX", want.max_compute_workgroup_size_x, l.maxComputeWorkGroupSize[0]},
      {"maxComputeWorkgroupSizeY", want.max_compute_workgroup_size_y, l.maxComputeWorkGroupSize[1]},
      {"maxComputeWorkgroupSizeZ", want.max_compute_workgroup_size_z, l.maxComputeWorkGroupSize[2]},
      {"maxComputeWorkgroupsPerDimension", want.max_compute_workgroups_per_dimension, workgroups},
  };
  for (const Check& c : checks) {
    if (!c.requested) continue;
    // Ordinary limits are refused when above the adapter's, alignments when below it. If the
    // adapter needs 64, asking for 32 is refused, while 256 passes because offsets that are
    // multiples of 256 are also multiples of 64. Equal values pass in both cases.
    const bool refused = c.alignment ? *c.requested < c.allowed : *c.requested > c.allowed;
    if (refused) return fmt::format("{}: requested {}, the adapter allows {}", c.name, *c.requested, c.allowed);
  }
  return std::nullopt;
}

}  // namespace

// Fails with ErrorKind::DeviceCreation at each step that can go wrong. Limits are compared before
// any Vulkan object is made, so a refused request costs nothing. After that come the device, its
// queue, the limits and sizes kept in the core, and the timeline semaphore.
Result<Device> Adapter::request_device(const DeviceDesc& desc) const {
  const detail::AdapterImpl& adapter = *impl_;
  if (auto refused = limit_above_adapter(desc.required_limits, adapter.physical, adapter.properties.limits)) {
    return std::unexpected(
        Error{ErrorKind::DeviceCreation, fmt::format("device \"{}\": limit {}", desc.label, *refused)});
  }
  VkPhysicalDeviceFeatures supported{};
  vkGetPhysicalDeviceFeatures(adapter.physical, &supported);

  // The feature structs form a chain, features to features12 to features13, that vkCreateDevice
  // reads through info.pNext. They must stay alive until that call, and pEnabledFeatures must stay
  // null because VkPhysicalDeviceFeatures2 takes its place.
  VkPhysicalDeviceVulkan13Features features13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
  features13.dynamicRendering = VK_TRUE;
  features13.synchronization2 = VK_TRUE;
  VkPhysicalDeviceVulkan12Features features12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  features12.pNext = &features13;
  // Required by the timeline semaphore created further down.
  features12.timelineSemaphore = VK_TRUE;
  VkPhysicalDeviceFeatures2 features{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  features.pNext = &features12;
  // Per-sample interpolation in shaders (multisampled curved surfaces).
  features.features.sampleRateShading = supported.sampleRateShading;

  std::uint32_t count = 0;
  // The usual two calls: the first yields the count, the second fills the vector sized from it.
  vkEnumerateDeviceExtensionProperties(adapter.physical, nullptr, &count, nullptr);
  std::vector<VkExtensionProperties> available(count);
  vkEnumerateDeviceExtensionProperties(adapter.physical, nullptr, &count, available.data());
  // The swapchain extension is enabled only where the adapter lists it. Naming an extension the
  // adapter lacks makes vkCreateDevice fail, so an adapter that cannot present still gives a
  // device.
  std::vector<const char*> extensions;
  for (const VkExtensionProperties& e : available) {
    if (std::strcmp(e.extensionName, VK_KHR_SWAPCHAIN_EXTENSION_NAME) == 0) {
      extensions.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
    }
  }

  // Passed by address, so it must outlive vkCreateDevice.
  const float priority = 1.0f;
  VkDeviceQueueCreateInfo queue_info{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  queue_info.queueFamilyIndex = adapter.queue_family;
  queue_info.queueCount = 1;
  queue_info.pQueuePriorities = &priority;
  VkDeviceCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  info.pNext = &features;
  info.queueCreateInfoCount = 1;
  info.pQueueCreateInfos = &queue_info;
  info.enabledExtensionCount = std::uint32_t(extensions.size());
  info.ppEnabledExtensionNames = extensions.data();

  auto core = std::make_shared<DeviceCore>();
  core->instance = adapter.instance;
  core->physical = adapter.physical;
  core->queue_family = adapter.queue_family;
  if (VkResult r = vkCreateDevice(adapter.physical, &info, nullptr, &core->device); r != VK_SUCCESS) {
    // The output handle has no defined value after a failure. Resetting it means that the core,
    // destroyed on return, holds null and not a stray handle.
    core->device = VK_NULL_HANDLE;
    return std::unexpected(vk_error(
        r, fmt::format("failed to create GPU device \"{}\" on \"{}\"", desc.label, adapter.properties.deviceName),
        ErrorKind::DeviceCreation));
  }
  // Index 0 is the one queue requested above.
  vkGetDeviceQueue(core->device, adapter.queue_family, 0, &core->queue);
  vkGetPhysicalDeviceMemoryProperties(adapter.physical, &core->memory);
  // True for adapters that run on the CPU, such as software rasterisers.
  core->host_memory = adapter.properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
  core->limits = detail::adapter_limits(adapter.properties);
  const RequiredLimits& want = desc.required_limits;
  Limits& granted = core->limits;
  // Starts from the adapter's limits and replaces those the caller named. limit_above_adapter has
  // already run, so a request can narrow a limit but not exceed what the adapter offers. An
  // alignment narrows upwards: asking for 256 where the adapter needs 64 stores 256.
  granted.max_texture_dimension_2d = want.max_texture_dimension_2d.value_or(granted.max_texture_dimension_2d);
  granted.max_texture_array_layers = want.max_texture_array_layers.value_or(granted.max_texture_array_layers);
  granted.min_uniform_buffer_offset_alignment =
      want.min_uniform_buffer_offset_alignment.value_or(granted.min_uniform_buffer_offset_alignment);
  granted.min_storage_buffer_offset_alignment =
      want.min_storage_buffer_offset_alignment.value_or(granted.min_storage_buffer_offset_alignment);

  // Chained as properties, maintenance3, maintenance4, so a single query fills both structs.
  VkPhysicalDeviceMaintenance4Properties maintenance4{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_4_PROPERTIES};
  VkPhysicalDeviceMaintenance3Properties maintenance3{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_3_PROPERTIES};
  maintenance3.pNext = &maintenance4;
  VkPhysicalDeviceProperties2 properties{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
  properties.pNext = &maintenance3;
  vkGetPhysicalDeviceProperties2(adapter.physical, &properties);
  core->max_allocation_size = maintenance3.maxMemoryAllocationSize;
  // A buffer has to respect both bounds: a driver that allows 8 GiB buffers but 4 GiB allocations
  // gives 4 GiB here.
  core->max_buffer_size = std::min(maintenance4.maxBufferSize, maintenance3.maxMemoryAllocationSize);

  // A timeline semaphore carries a 64-bit counter instead of a signalled flag. The
  // zero-initialised struct starts it at 0.
  VkSemaphoreTypeCreateInfo timeline_type{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
  timeline_type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
  VkSemaphoreCreateInfo semaphore_info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  semaphore_info.pNext = &timeline_type;
  if (VkResult r = vkCreateSemaphore(core->device, &semaphore_info, nullptr, &core->timeline); r != VK_SUCCESS) {
    return std::unexpected(
        vk_error(r, fmt::format("failed to create GPU device \"{}\"", desc.label), ErrorKind::DeviceCreation));
  }
  core->set_name(VK_OBJECT_TYPE_DEVICE, std::uint64_t(core->device), desc.label);
  return Device(std::make_shared<detail::DeviceOwner>(std::move(core)));
}

// Returns the limits kept in the core, in which the caller's requests have replaced some of the
// adapter's own figures.
Limits Device::limits() const { return impl_->core->limits; }

Result<bool> Device::poll(PollMode mode) const { return impl_->core->poll(mode); }

// Turns the callback form of mapping into a blocking call. The callback owns a promise, poll(Wait)
// drives the device until the request's work is done, and the future hands back the mapping's own
// result. A failed poll returns early with the poll's error.
Result<void> map_and_wait(const Device& device, const Buffer& buffer, std::uint64_t offset, std::uint64_t size) {
  std::promise<Result<void>> mapped;
  // The future must be taken before the promise moves into the lambda on the next line.
  std::future<Result<void>> fired = mapped.get_future();
  // The lambda is mutable because set_value changes the captured promise, and move-only because
  // the promise is.
  buffer.map_async(offset, size, [mapped = std::move(mapped)](Result<void> r) mutable { mapped.set_value(r); });
  if (auto polled = device.poll(PollMode::Wait); !polled) return std::unexpected(polled.error());
  // The request's work is done: this poll fired the callback, or another thread's poll took it (under the
  // device's lock, before this one looked) and fires it outside that lock.
  return fired.get();
}

// Built by push_back since an initializer list would need to copy the move-only CommandBuffer.
Result<void> Queue::submit(CommandBuffer buffer) const {
  std::vector<CommandBuffer> buffers;
  buffers.push_back(std::move(buffer));
  return submit(std::move(buffers));
}

// Takes the recorder out of every buffer before locking. One buffer without a recorder makes the
// whole call fail before anything reaches the GPU, including the buffers ahead of it in the list.
Result<void> Queue::submit(std::vector<CommandBuffer> buffers) const {
  DeviceCore& core = *impl_->core;
  std::vector<std::unique_ptr<Recorder>> recorders;
  for (CommandBuffer& buffer : buffers) {
    auto recorder = buffer.take();
    if (!recorder) return std::unexpected(validation_error("submit: a command buffer is empty or was submitted"));
    recorders.push_back(std::move(recorder));
  }
  Result<void> result;
  {
    std::lock_guard lock(core.mu);
    result = core.submit_locked(recorders);
  }
  return result;  // on failure `recorders` still holds them; they go here, outside the lock
}

// Copies `data` before returning, so the caller may reuse its memory at once; the destination
// changes when the recorded copy runs on the GPU.
Result<void> Queue::write_buffer(const Buffer& buffer, std::uint64_t offset, std::span<const std::byte> data) const {
  // The empty handle is tested first because the later terms call into it. The offset is compared
  // before it is subtracted, so the unsigned difference cannot wrap: 8 bytes at offset 12 of a
  // 16-byte buffer are refused because 8 > 4.
  if (!buffer || !any(buffer.usage() & BufferUsage::CopyDst) || offset > buffer.size() ||
      data.size() > buffer.size() - offset) {
    return std::unexpected(validation_error(fmt::format(
        "write_buffer: {} bytes at offset {} do not fit the buffer, or it lacks CopyDst usage", data.size(), offset)));
  }
  // Vulkan does not allow a copy region of size zero. An empty write still passes through the
  // checks above, so a bad offset is reported even then.
  if (data.empty()) return {};
  const std::shared_ptr<DeviceCore>& core = impl_->core;
  std::lock_guard lock(core->mu);
  // Read under the lock, so the state is checked and the copy recorded in one critical section.
  if (buffer.impl()->map_state != detail::MapState::Unmapped) {
    return std::unexpected(
        validation_error(fmt::format("write_buffer: buffer \"{}\" is mapped or being mapped", buffer.label())));
  }
  auto slice = core->stage_locked(core, data.size());
  if (!slice) return std::unexpected(slice.error());
  std::memcpy(slice->data, data.data(), data.size());
  // `pending` can be null, as the test in on_submitted_work_done shows. This line relies on
  // stage_locked having succeeded and must stay below it.
  Recorder& recorder = *core->pending;
  VkBufferCopy region{slice->offset, offset, data.size()};
  vkCmdCopyBuffer(recorder.cmd, slice->buffer, buffer.impl()->buffer, 1, &region);
  detail::ImageBarriers barriers;  // orders this write before later writes and uses
  barriers.order_buffers();
  barriers.record(recorder.cmd);
  // The copy runs after this call returns, when the caller may already have dropped its Buffer, so
  // the recorder is given the buffer as well.
  recorder.retain(buffer.impl());
  return {};
}

// Validates the region and the data layout, repacks the rows tightly into staging memory and
// records one buffer-to-image copy. As with write_buffer, the caller's data is no longer needed
// once this returns.
Result<void> Queue::write_texture(const TextureCopy& destination, std::span<const std::byte> data,
                                  const TextureDataLayout& layout, Extent3d size) const {
  if (!destination.texture) return std::unexpected(validation_error("write_texture: the texture is empty"));
  detail::TextureImpl& texture = *destination.texture.impl();
  const Origin3d& o = destination.origin;
  const std::uint64_t row_bytes = std::uint64_t(size.width) * bytes_per_texel(texture.format);
  const std::uint32_t rows_per_image = layout.rows_per_image != 0 ? layout.rows_per_image : size.height;
  const std::uint64_t layers = size.depth_or_array_layers;
  // The last row counts only its own bytes, not a full pitch. A 3x2 R8 region with offset 2 and
  // pitch 8 needs 2 + 8 * 1 + 3 = 13 bytes. Zero layers or zero height are handled apart because
  // the `- 1` terms would wrap around.
  const std::uint64_t needed =
      layers == 0 || size.height == 0
          ? 0
          : layout.offset + layout.bytes_per_row * (rows_per_image * (layers - 1) + size.height - 1) + row_bytes;
  // Each origin is compared with the texture size before being subtracted from it, which keeps the
  // unsigned differences from wrapping. In a texture 4 wide, x = 1 with width 3 just fits, and
  // width 4 is refused.
  if (!any(texture.usage & TextureUsage::CopyDst) || texture.sample_count != 1 || is_depth(texture.format) ||
      o.x > texture.size.width || size.width > texture.size.width - o.x || o.y > texture.size.height ||
      size.height > texture.size.height - o.y || o.z > texture.size.depth_or_array_layers ||
      layers > texture.size.depth_or_array_layers - o.z) {
    return std::unexpected(validation_error(fmt::format(
        "write_texture: region {},{},{} {}x{}x{} leaves texture \"{}\", or it lacks CopyDst usage or is not a "
        "single-sampled colour texture",
        o.x, o.y, o.z, size.width, size.height, layers, texture.label)));
  }
  // The pitch matters only when there is a second row to find, so a single-row write may leave
  // bytes_per_row at 0.
  if ((size.height > 1 || layers > 1) && layout.bytes_per_row < row_bytes) {
    return std::unexpected(validation_error(fmt::format(
        "write_texture: {} bytes per row are fewer than the {} of a row", layout.bytes_per_row, row_bytes)));
  }
  // Fewer rows per image than the copy's height would make one layer's rows run into the next
  // layer's.
  if (rows_per_image < size.height || data.size() < needed) {
    return std::unexpected(validation_error(
        fmt::format("write_texture: {} bytes of data where the layout needs {}", data.size(), needed)));
  }
  // Nothing to copy, and Vulkan forbids zero-sized image extents. Coming after the checks, it
  // still lets an empty write outside the texture be refused.
  if (row_bytes == 0 || size.height == 0 || layers == 0) return {};

  const std::shared_ptr<DeviceCore>& core = impl_->core;
  std::lock_guard lock(core->mu);
  // Room for the texels alone, without the caller's padding: the 3x2 R8 region above takes 6 bytes
  // here.
  auto slice = core->stage_locked(core, row_bytes * size.height * layers);
  if (!slice) return std::unexpected(slice.error());
  std::byte* out = slice->data;
  for (std::uint64_t layer = 0; layer < layers; ++layer) {
    for (std::uint64_t row = 0; row < size.height; ++row) {
      // In that example row 1 of layer 0 is read from byte 2 + (0 * 2 + 1) * 8 = 10 and lands at
      // byte 3 of the slice.
      std::memcpy(out, data.data() + layout.offset + (layer * rows_per_image + row) * layout.bytes_per_row, row_bytes);
      out += row_bytes;
    }
  }
  Recorder& recorder = *core->pending;
  detail::ImageBarriers barriers;
  // The copy below names TRANSFER_DST_OPTIMAL as the image's layout, so this transition has to be
  // recorded before it.
  barriers.to_use(texture, detail::ImageUse::CopyDst);
  barriers.record(recorder.cmd);
  // bufferRowLength and bufferImageHeight stay 0, which tells Vulkan that rows and layers are
  // tightly packed, as the loop above wrote them.
  VkBufferImageCopy region{};
  region.bufferOffset = slice->offset;
  // The origin's z picks the first array layer, at mip level 0. Layers are not depth slices, which
  // is why the image offset's z is 0 and the extent's depth 1.
  region.imageSubresource = {detail::aspect_of(texture.format), 0, o.z, size.depth_or_array_layers};
  region.imageOffset = {std::int32_t(o.x), std::int32_t(o.y), 0};
  region.imageExtent = {size.width, size.height, 1};
  vkCmdCopyBufferToImage(recorder.cmd, slice->buffer, texture.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
  // Must follow the copy: it takes the texture out of the copy-destination state that the first
  // barrier put it in.
  barriers.to_home(texture, detail::ImageUse::CopyDst);
  barriers.record(recorder.cmd);
  detail::note_texture(recorder, destination.texture.impl());
  return {};
}

// Queues the callback to fire once everything submitted so far has finished. It is only stored
// here, not run, even if the GPU is already idle.
void Queue::on_submitted_work_done(std::move_only_function<void()> callback) const {
  DeviceCore& core = *impl_->core;
  std::unique_lock lock(core.mu);
  // Submitting with no command buffers sends the pending queue writes, so that last_submitted
  // below covers them.
  if (core.pending) {
    // Queue writes count as submitted work.
    std::vector<std::unique_ptr<Recorder>> none;
    (void)core.submit_locked(none);
  }
  // Still under the same lock, so no other thread's submission can move last_submitted between the
  // flush and this read.
  core.work_done.push_back({core.last_submitted, std::move(callback)});
}

}  // namespace kgpu
