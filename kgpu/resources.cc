/*
 * Creates and releases the buffers, textures, views and samplers of a Vulkan device, maps buffers
 * for reading, and records the barriers that move images between layouts. A texture rests in one
 * home layout between uses: a barrier takes it from home to the layout a use needs, and another
 * takes it back, so callers need not track its current layout. The create functions return cheap
 * handles around shared implementation objects, whose destructors free the Vulkan objects. Mapping
 * state and the pending command recorder are shared through the device core and are touched under
 * its mutex. Clears of new textures go into that pending recorder, and a map request submits it
 * first so that it waits for the work recorded so far.
 */
#include "kgpu/resources.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "kgpu/device.h"
#include "kgpu/internal/core.h"
#include "kgpu/internal/objects.h"
#include "kgpu/internal/vk_util.h"

namespace kgpu {

using detail::BufferImpl;
using detail::DeviceCore;
using detail::MapState;
using detail::TextureImpl;
using detail::validation_error;
using detail::vk_error;

namespace detail {

// Either handle can be null here: a zero-sized buffer has neither, and a creation that failed
// halfway may have the buffer without memory. Freeing the memory also ends its host mapping, so no
// separate unmap call is needed.
BufferImpl::~BufferImpl() {
  if (buffer != VK_NULL_HANDLE) vkDestroyBuffer(core->device, buffer, nullptr);
  if (memory != VK_NULL_HANDLE) vkFreeMemory(core->device, memory, nullptr);
}

TextureImpl::~TextureImpl() {
  if (memory == VK_NULL_HANDLE) return;  // surface images belong to their swapchain
  vkDestroyImage(core->device, image, nullptr);
  vkFreeMemory(core->device, memory, nullptr);
}

// The order of the tests matters when usages are combined. A texture with both TextureBinding and
// RenderAttachment rests in the shader-read layout, so each render pass must move it to the
// attachment layout and back. A texture with neither usage, such as one used just for copies,
// rests in GENERAL. The barriers trust this value as the real layout between uses, so it must not
// change once the image has been moved there.
VkImageLayout home_layout(TextureUsage usage, TextureFormat format) {
  if (any(usage & TextureUsage::TextureBinding)) return VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  if (any(usage & TextureUsage::RenderAttachment)) {
    return is_depth(format) ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL
                            : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  }
  return VK_IMAGE_LAYOUT_GENERAL;
}

// The view holds a shared reference to its texture, and members are destroyed after this body
// runs, so both the image and the device core are still alive here.
TextureViewImpl::~TextureViewImpl() { vkDestroyImageView(texture->core->device, view, nullptr); }

SamplerImpl::~SamplerImpl() { vkDestroySampler(core->device, sampler, nullptr); }

namespace {

// What one use of an image needs: the layout it must be in, and the pipeline stages and memory
// accesses that a barrier has to order against.
struct UseInfo {
  VkImageLayout layout;
  VkPipelineStageFlags2 stage;
  VkAccessFlags2 access;
};

UseInfo use_info(ImageUse use) {
  switch (use) {
    case ImageUse::CopySrc:
      return {VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT,
              VK_ACCESS_2_TRANSFER_READ_BIT};
    case ImageUse::CopyDst:
      return {VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT,
              VK_ACCESS_2_TRANSFER_WRITE_BIT};
    // A copy from a texture to itself reads and writes the same image in one command, so neither
    // the source nor the destination transfer layout fits both sides. GENERAL permits both.
    case ImageUse::CopySelf:
      return {VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT,
              VK_ACCESS_2_TRANSFER_READ_BIT | VK_ACCESS_2_TRANSFER_WRITE_BIT};
    // The read access is needed as well as the write, because blending and loading the previous
    // contents read the attachment.
    case ImageUse::ColorAttachment:
      return {VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT,
              VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT};
    // Depth can be tested and written before or after the fragment shader, so both test stages are
    // named. Leaving one out would let some depth accesses escape the barrier.
    case ImageUse::DepthAttachment:
      return {VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
              VK_PIPELINE_STAGE_2_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_2_LATE_FRAGMENT_TESTS_BIT,
              VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT};
  }
  return {};
}

// Fills in the part shared by the barriers below: no queue family ownership transfer, and a range
// that covers the single mip level and every layer. Layouts are therefore tracked for the image as
// a whole, not per layer. Stages, accesses and layouts stay zero until the caller sets them.
VkImageMemoryBarrier2 image_barrier(const TextureImpl& texture) {
  VkImageMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = texture.image;
  barrier.subresourceRange = {aspect_of(texture.format), 0, 1, 0, texture.size.depth_or_array_layers};
  return barrier;
}

}  // namespace

// Queues the move from home to the layout of the use; nothing reaches a command buffer until
// record. Reading the fresh flag also clears it, so just the first use after it was set discards
// the old contents, and the next one starts from home again. Each call needs a matching to_home
// after the use, or the next barrier would name a wrong old layout.
void ImageBarriers::to_use(TextureImpl& texture, ImageUse use) {
  UseInfo info = use_info(use);
  VkImageMemoryBarrier2 barrier = image_barrier(texture);
  // What touched the image before is not known here, so the barrier waits for all earlier
  // commands. Naming the write access is enough, since earlier reads need to finish but leave
  // nothing to make visible.
  barrier.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  barrier.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
  barrier.dstStageMask = info.stage;
  barrier.dstAccessMask = info.access;
  // A surface image nothing has used since its acquisition holds nothing worth keeping.
  barrier.oldLayout = texture.fresh.exchange(false) ? VK_IMAGE_LAYOUT_UNDEFINED : texture.home;
  barrier.newLayout = info.layout;
  images_.push_back(barrier);
}

// The mirror of to_use, and it must be given the same use, since the old layout is derived from
// it. The next user of the texture is unknown, so the result is made visible to all later
// commands.
void ImageBarriers::to_home(TextureImpl& texture, ImageUse use) {
  UseInfo info = use_info(use);
  VkImageMemoryBarrier2 barrier = image_barrier(texture);
  barrier.srcStageMask = info.stage;
  barrier.srcAccessMask = info.access;
  barrier.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  barrier.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
  barrier.oldLayout = info.layout;
  barrier.newLayout = texture.home;
  images_.push_back(barrier);
}

// Starts an image whose contents may be thrown away, moving it straight to the layout of the given
// use, or to home when there is none. The source stage and access stay zero, so the barrier waits
// for no earlier work; that suits an image nothing has used yet.
void ImageBarriers::from_undefined(TextureImpl& texture, std::optional<ImageUse> use) {
  VkImageMemoryBarrier2 barrier = image_barrier(texture);
  UseInfo info = use ? use_info(*use) : UseInfo{texture.home, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_NONE};
  barrier.dstStageMask = info.stage;
  barrier.dstAccessMask = info.access;
  barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  barrier.newLayout = info.layout;
  images_.push_back(barrier);
}

// Emits the queued image barriers as one command, together with a global memory barrier if buffer
// ordering was requested. The queue and the flag are then reset, so one object can serve several
// rounds, as create_texture does before and after its clear.
void ImageBarriers::record(VkCommandBuffer cmd) {
  if (images_.empty() && !order_buffers_) return;
  VkMemoryBarrier2 memory{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
  memory.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  memory.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
  // The host stage and host read access make GPU writes visible to the CPU too, which reading a
  // mapped buffer depends on once the work has finished.
  memory.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_2_HOST_BIT;
  memory.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT | VK_ACCESS_2_HOST_READ_BIT;
  VkDependencyInfo dependency{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dependency.memoryBarrierCount = order_buffers_ ? 1 : 0;
  dependency.pMemoryBarriers = &memory;
  dependency.imageMemoryBarrierCount = std::uint32_t(images_.size());
  dependency.pImageMemoryBarriers = images_.data();
  vkCmdPipelineBarrier2(cmd, &dependency);
  images_.clear();
  order_buffers_ = false;
}

// Keeps the texture alive for as long as the recorder holds it. If the texture carries an
// acquisition, that is added to the recorder once, however many times the texture is used; the
// linear search assumes a short list.
void note_texture(Recorder& recorder, const std::shared_ptr<TextureImpl>& texture) {
  recorder.retain(texture);
  if (texture->acquire && std::ranges::find(recorder.acquires, texture->acquire) == recorder.acquires.end()) {
    recorder.acquires.push_back(texture->acquire);
  }
}

}  // namespace detail

// Buffer

std::uint64_t Buffer::size() const { return impl_->size; }
BufferUsage Buffer::usage() const { return impl_->usage; }
const std::string& Buffer::label() const { return impl_->label; }

// Apart from the case of a destroyed device, errors do not reach the callback from here. They are
// stored in the request, which is queued like a successful one. The request holds the buffer
// implementation, so the buffer stays alive even if the caller drops its handle.
void Buffer::map_async(std::uint64_t offset, std::uint64_t size, MapCallback callback) const {
  BufferImpl& buffer = *impl_;
  DeviceCore& core = *buffer.core;
  std::unique_lock lock(core.mu);
  if (core.shut_down) {
    // The callback runs without the lock, because it may call functions such as mapped_range or
    // unmap that take the same mutex.
    lock.unlock();
    callback(std::unexpected(validation_error("map_async: the device was destroyed")));
    return;
  }
  detail::MapRequest request{impl_, 0, std::nullopt, std::move(callback)};
  if (!any(buffer.usage & BufferUsage::MapRead)) {
    request.error = validation_error(fmt::format("map_async: buffer \"{}\" lacks MapRead usage", buffer.label));
  } else if (offset > buffer.size || size > buffer.size - offset) {
    // The range test subtracts instead of adding, so huge values cannot wrap. With a 256-byte
    // buffer, offset 200 leaves 56 bytes; a size of 2^64 - 100 is refused, whereas offset + size
    // would wrap to 100 and pass.
    request.error = validation_error(fmt::format("map_async: range {}+{} lies outside buffer \"{}\" of {} bytes",
                                                 offset, size, buffer.label, buffer.size));
  } else if (buffer.map_state != MapState::Unmapped) {
    request.error =
        validation_error(fmt::format("map_async: buffer \"{}\" is already mapped or being mapped", buffer.label));
  } else {
    // Claiming the buffer now, under the lock, makes a second request fail the state check above
    // until the buffer is unmapped again.
    buffer.map_state = MapState::Pending;
    buffer.map_offset = offset;
    buffer.map_size = size;
  }
  // Queue writes made before the request belong to the work it waits for.
  std::vector<std::unique_ptr<detail::Recorder>> none;
  if (core.pending) {
    // If the submit fails, the claim is undone only when this request made it. A request already
    // rejected keeps its first error and must leave the state alone, since it may belong to an
    // earlier mapping.
    if (auto submitted = core.submit_locked(none); !submitted && !request.error) {
      buffer.map_state = MapState::Unmapped;
      request.error = submitted.error();
    }
  }
  // Read after the submit above, so the serial covers the work just sent. With nothing pending, it
  // is simply the last work submitted earlier.
  request.serial = core.last_submitted;
  core.map_requests.push_back(std::move(request));
  lock.unlock();
}

// Gives an empty span unless the mapping has completed, and also for a buffer without host memory,
// such as a zero-sized one. The span points straight into the buffer's memory, so it must not be
// used after unmap or after the last handle is gone.
std::span<const std::byte> Buffer::mapped_range() const {
  std::lock_guard lock(impl_->core->mu);
  if (impl_->map_state != MapState::Mapped || impl_->mapped == nullptr) return {};
  return {impl_->mapped + impl_->map_offset, impl_->map_size};
}

// Only the state changes. The Vulkan mapping made at creation stays in place until the memory is
// freed, so mapping again costs no Vulkan map call.
void Buffer::unmap() const {
  std::lock_guard lock(impl_->core->mu);
  impl_->map_state = MapState::Unmapped;
}

// On each failure path the half-built implementation is dropped and its destructor frees whatever
// was created up to then, so handles must be stored in it as soon as they exist.
Result<Buffer> Device::create_buffer(const BufferDesc& desc) const {
  const std::shared_ptr<DeviceCore>& core = impl_->core;
  auto buffer = std::make_shared<BufferImpl>();
  // Set before any Vulkan handle is stored, because the destructor reaches the device through it.
  buffer->core = core;
  buffer->label = desc.label;
  buffer->size = desc.size;
  buffer->usage = desc.usage;
  // Vulkan does not allow buffers of size zero, so an empty one is a handle without a Vulkan
  // buffer or memory. Code that uses the raw handle has to allow for null.
  if (desc.size == 0) return Buffer(std::move(buffer));
  if (desc.size > core->max_buffer_size) {
    return std::unexpected(
        Error{ErrorKind::OutOfMemory, fmt::format("out of GPU memory for buffer \"{}\": {} bytes exceed the largest "
                                                  "buffer of {} bytes",
                                                  desc.label, desc.size, core->max_buffer_size)});
  }
  VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  info.size = desc.size;
  info.usage = detail::to_vk(desc.usage);
  if (VkResult r = vkCreateBuffer(core->device, &info, nullptr, &buffer->buffer); r != VK_SUCCESS) {
    return std::unexpected(
        vk_error(r, fmt::format("failed to create buffer \"{}\"", desc.label), ErrorKind::OutOfMemory));
  }
  VkMemoryRequirements requirements;
  vkGetBufferMemoryRequirements(core->device, buffer->buffer, &requirements);
  // Buffers to be read back need host-visible memory, with cached memory asked for because CPU
  // reads from uncached memory are slow. Other buffers ask for device-local memory.
  const bool readable = any(desc.usage & BufferUsage::MapRead);
  VkMemoryPropertyFlags flags = 0;
  auto memory = core->allocate(requirements, readable ? VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT : 0,
                               readable ? VK_MEMORY_PROPERTY_HOST_CACHED_BIT : VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT,
                               fmt::format("buffer \"{}\"", desc.label), &flags);
  if (!memory) return std::unexpected(memory.error());
  buffer->memory = *memory;
  if (VkResult r = vkBindBufferMemory(core->device, buffer->buffer, buffer->memory, 0); r != VK_SUCCESS) {
    return std::unexpected(
        vk_error(r, fmt::format("failed to bind memory to buffer \"{}\"", desc.label), ErrorKind::OutOfMemory));
  }
  // The test looks at the memory actually obtained, not at the usage. On a device whose local
  // memory is also host-visible, a buffer without MapRead gets mapped too, which lets
  // create_buffer_init skip the queue.
  if (flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) {
    void* mapped = nullptr;
    if (VkResult r = vkMapMemory(core->device, buffer->memory, 0, VK_WHOLE_SIZE, 0, &mapped); r != VK_SUCCESS) {
      return std::unexpected(
          vk_error(r, fmt::format("failed to map buffer \"{}\"", desc.label), ErrorKind::OutOfMemory));
    }
    buffer->mapped = static_cast<std::byte*>(mapped);
    buffer->coherent = (flags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;
  }
  core->set_name(VK_OBJECT_TYPE_BUFFER, std::uint64_t(buffer->buffer), desc.label);
  return Buffer(std::move(buffer));
}

Result<Buffer> Device::create_buffer_init(const BufferInitDesc& desc) const {
  auto buffer = create_buffer({desc.label, desc.contents.size(), desc.usage});
  // Empty contents give a zero-sized buffer with nothing to fill, so neither write path may run.
  if (!buffer || desc.contents.empty()) return buffer;
  BufferImpl& impl = *buffer->impl();
  if (impl.mapped != nullptr) {
    // Nothing can use a new buffer yet: write it directly.
    std::memcpy(impl.mapped, desc.contents.data(), desc.contents.size());
    // CPU writes to non-coherent memory do not reach the GPU until they are flushed. Flushing the
    // whole allocation avoids having to round the range to the device's atom size.
    if (!impl.coherent) {
      VkMappedMemoryRange range{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
      range.memory = impl.memory;
      range.size = VK_WHOLE_SIZE;
      vkFlushMappedMemoryRanges(impl.core->device, 1, &range);
    }
    return buffer;
  }
  // Without a host mapping the contents go through the queue. If that fails, the new buffer is
  // dropped and the caller gets just the error.
  if (auto written = queue().write_buffer(*buffer, 0, desc.contents); !written) {
    return std::unexpected(written.error());
  }
  return buffer;
}

// Texture

Extent3d Texture::size() const { return impl_->size; }
std::uint32_t Texture::sample_count() const { return impl_->sample_count; }
TextureFormat Texture::format() const { return impl_->format; }
TextureUsage Texture::usage() const { return impl_->usage; }
const std::string& Texture::label() const { return impl_->label; }

// Checks the description, creates the image with its memory, then records a clear into the pending
// recorder. When it returns, the clear has been recorded but not necessarily executed; work
// submitted later sees zeros and the home layout.
Result<Texture> Device::create_texture(const TextureDesc& desc) const {
  const std::shared_ptr<DeviceCore>& core = impl_->core;
  const Limits& limits = core->limits;
  const Extent3d& size = desc.size;
  if (size.width == 0 || size.height == 0 || size.depth_or_array_layers == 0 ||
      size.width > limits.max_texture_dimension_2d || size.height > limits.max_texture_dimension_2d ||
      size.depth_or_array_layers > limits.max_texture_array_layers) {
    return std::unexpected(validation_error(fmt::format(
        "texture \"{}\": size {}x{}x{} is outside 1..{} (layers 1..{})", desc.label, size.width, size.height,
        size.depth_or_array_layers, limits.max_texture_dimension_2d, limits.max_texture_array_layers)));
  }
  // Allows 1 sample with any valid layer count, or 4 samples with one layer. So 2 samples are
  // refused, and so are 4 samples with 2 layers.
  if (desc.sample_count != 1 && (desc.sample_count != 4 || size.depth_or_array_layers != 1)) {
    return std::unexpected(validation_error(
        fmt::format("texture \"{}\": sample count {} is not 1, or 4 with one layer", desc.label, desc.sample_count)));
  }
  if (desc.usage == TextureUsage::None) {
    return std::unexpected(validation_error(fmt::format("texture \"{}\" has no usage", desc.label)));
  }
  auto texture = std::make_shared<TextureImpl>();
  texture->core = core;
  texture->label = desc.label;
  texture->size = size;
  texture->sample_count = desc.sample_count;
  texture->format = desc.format;
  texture->usage = desc.usage;
  texture->home = detail::home_layout(desc.usage, desc.format);

  VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = detail::to_vk(desc.format);
  info.extent = {size.width, size.height, 1};
  info.mipLevels = 1;
  info.arrayLayers = size.depth_or_array_layers;
  // The cast works because Vulkan's sample count bits equal the counts themselves: 1 is the bit
  // for one sample and 4 the bit for four.
  info.samples = VkSampleCountFlagBits(desc.sample_count);
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = detail::to_vk(desc.usage, desc.format);
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (VkResult r = vkCreateImage(core->device, &info, nullptr, &texture->image); r != VK_SUCCESS) {
    return std::unexpected(
        vk_error(r, fmt::format("failed to create texture \"{}\"", desc.label), ErrorKind::OutOfMemory));
  }
  VkMemoryRequirements requirements;
  vkGetImageMemoryRequirements(core->device, texture->image, &requirements);
  auto memory =
      core->allocate(requirements, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, fmt::format("texture \"{}\"", desc.label));
  if (!memory) {
    // The destructor takes an image without memory for a surface image and leaves it alone, so
    // this one must be destroyed by hand. Once memory is stored, later failures are cleaned up by
    // the destructor.
    vkDestroyImage(core->device, texture->image, nullptr);
    return std::unexpected(memory.error());
  }
  texture->memory = *memory;
  if (VkResult r = vkBindImageMemory(core->device, texture->image, texture->memory, 0); r != VK_SUCCESS) {
    return std::unexpected(
        vk_error(r, fmt::format("failed to bind memory to texture \"{}\"", desc.label), ErrorKind::OutOfMemory));
  }
  core->set_name(VK_OBJECT_TYPE_IMAGE, std::uint64_t(texture->image), desc.label);

  // New textures read as zero, before the next submit.
  std::lock_guard lock(core->mu);
  // The recorder is shared by the whole device, so the lock taken above must be held until the
  // last command has been recorded.
  auto recorder = core->pending_locked(core);
  if (!recorder) return std::unexpected(recorder.error());
  VkCommandBuffer cmd = (*recorder)->cmd;
  detail::ImageBarriers barriers;
  // The clear commands below require the transfer destination layout, so this barrier has to be
  // recorded before them and not batched with the one that follows.
  barriers.from_undefined(*texture, detail::ImageUse::CopyDst);
  barriers.record(cmd);
  VkImageSubresourceRange range{detail::aspect_of(desc.format), 0, 1, 0, size.depth_or_array_layers};
  if (is_depth(desc.format)) {
    VkClearDepthStencilValue zero{};
    vkCmdClearDepthStencilImage(cmd, texture->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
  } else {
    VkClearColorValue zero{};
    vkCmdClearColorImage(cmd, texture->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
  }
  // Brings the image to its home layout, which to_use will assume as the starting point from now
  // on.
  barriers.to_home(*texture, detail::ImageUse::CopyDst);
  barriers.record(cmd);
  (*recorder)->retain(texture);
  // The move must come after retain, which needs the pointer still set.
  return Texture(std::move(texture));
}

// Missing fields get defaults: a texture with one layer gives a D2 view and one with more a
// D2Array view, and the count defaults to the layers left after the base. With 6 layers and base
// 2, that is a D2Array view of 4 layers.
Result<TextureView> Texture::create_view(const TextureViewDesc& desc) const {
  const TextureImpl& texture = *impl_;
  const std::uint32_t layers = texture.size.depth_or_array_layers;
  TextureViewDimension dimension =
      desc.dimension.value_or(layers > 1 ? TextureViewDimension::D2Array : TextureViewDimension::D2);
  std::uint32_t base = desc.base_array_layer;
  std::uint32_t count = desc.array_layer_count.value_or(base < layers ? layers - base : 0);
  // The base is tested first, so that layers - base cannot wrap in the third test. A D2 view must
  // cover exactly one layer: asking for D2 on a 6-layer texture without giving a count yields 6
  // and is refused.
  if (base >= layers || count == 0 || count > layers - base || (dimension == TextureViewDimension::D2 && count != 1)) {
    return std::unexpected(validation_error(
        fmt::format("view of texture \"{}\": layers {}+{} do not fit its {} layers or the view's dimension",
                    texture.label, base, count, layers)));
  }
  auto view = std::make_shared<detail::TextureViewImpl>();
  // Sharing ownership keeps the image alive for as long as a view of it exists, even if the
  // texture handle is gone.
  view->texture = impl_;
  view->dimension = dimension;
  view->base_array_layer = base;
  view->array_layer_count = count;
  VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  info.image = texture.image;
  info.viewType = dimension == TextureViewDimension::D2 ? VK_IMAGE_VIEW_TYPE_2D : VK_IMAGE_VIEW_TYPE_2D_ARRAY;
  info.format = detail::to_vk(texture.format);
  info.subresourceRange = {detail::aspect_of(texture.format), 0, 1, base, count};
  if (VkResult r = vkCreateImageView(texture.core->device, &info, nullptr, &view->view); r != VK_SUCCESS) {
    return std::unexpected(
        vk_error(r, fmt::format("failed to create a view of texture \"{}\"", texture.label), ErrorKind::OutOfMemory));
  }
  texture.core->set_name(VK_OBJECT_TYPE_IMAGE_VIEW, std::uint64_t(view->view), desc.label);
  return TextureView(std::move(view));
}

Texture TextureView::texture() const { return Texture(impl_->texture); }

// Sampler

Result<Sampler> Device::create_sampler(const SamplerDesc& desc) const {
  const std::shared_ptr<DeviceCore>& core = impl_->core;
  auto sampler = std::make_shared<detail::SamplerImpl>();
  sampler->core = core;
  sampler->comparison = desc.compare.has_value();
  // One linear filter among the three is enough to count as filtering, even if the other two are
  // nearest.
  sampler->filtering = desc.mag_filter == FilterMode::Linear || desc.min_filter == FilterMode::Linear ||
                       desc.mipmap_filter == FilterMode::Linear;
  VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  info.magFilter = detail::to_vk(desc.mag_filter);
  info.minFilter = detail::to_vk(desc.min_filter);
  info.mipmapMode =
      desc.mipmap_filter == FilterMode::Linear ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
  info.addressModeU = info.addressModeV = info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  info.compareEnable = desc.compare.has_value();
  // Never is just a filler for samplers without a comparison; Vulkan ignores the operator while
  // compareEnable is false.
  info.compareOp = detail::to_vk(desc.compare.value_or(CompareFunction::Never));
  info.minLod = 0;
  info.maxLod = 32;
  if (VkResult r = vkCreateSampler(core->device, &info, nullptr, &sampler->sampler); r != VK_SUCCESS) {
    return std::unexpected(
        vk_error(r, fmt::format("failed to create sampler \"{}\"", desc.label), ErrorKind::OutOfMemory));
  }
  core->set_name(VK_OBJECT_TYPE_SAMPLER, std::uint64_t(sampler->sampler), desc.label);
  return Sampler(std::move(sampler));
}

}  // namespace kgpu
