/*
 * Turns binding descriptions into Vulkan descriptor set layouts, descriptor sets and pipeline
 * layouts, checking them before the Vulkan object is made. A bind group is matched entry by entry
 * against its layout, which keeps its entries sorted by binding number; that order also fixes the
 * order of the dynamic offsets noted in the group. Each bind group owns a pool sized for its
 * single set and holds references to the buffers, views and samplers it names. Failures come back
 * as error values that carry the caller's label.
 */
#include "kgpu/binding.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "kgpu/device.h"
#include "kgpu/internal/core.h"
#include "kgpu/internal/objects.h"
#include "kgpu/internal/vk_util.h"

namespace kgpu {

using detail::DeviceCore;
using detail::validation_error;
using detail::vk_error;

namespace detail {

BindGroupLayoutImpl::~BindGroupLayoutImpl() { vkDestroyDescriptorSetLayout(core->device, layout, nullptr); }

// Destroying the pool also frees the one set allocated from it, so the set needs no call of its
// own.
BindGroupImpl::~BindGroupImpl() { vkDestroyDescriptorPool(core->device, pool, nullptr); }

PipelineLayoutImpl::~PipelineLayoutImpl() { vkDestroyPipelineLayout(core->device, layout, nullptr); }

// Entries are compared as sorted lists, so two layouts described in a different order still match.
// prepare_draw uses this to accept a bind group made from a separate but equal layout object.
bool same_bindings(const BindGroupLayoutImpl& a, const BindGroupLayoutImpl& b) { return a.entries == b.entries; }

}  // namespace detail

namespace {

// Used for the layout, the pool sizes and the descriptor writes alike. The three must name the
// same type for a binding, so a new kind of entry belongs here and not at one of the call sites.
VkDescriptorType descriptor_type(const BindGroupLayoutEntry& entry) {
  if (const auto* buffer = std::get_if<BufferBindingLayout>(&entry.type)) {
    if (buffer->type == BufferBindingType::Uniform) {
      return buffer->has_dynamic_offset ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    }
    return buffer->has_dynamic_offset ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  }
  if (std::holds_alternative<SamplerBindingLayout>(entry.type)) return VK_DESCRIPTOR_TYPE_SAMPLER;
  return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
}

// Checks one resource against its layout entry; an empty string means it fits.
std::string misfit(const BindGroupLayoutEntry& entry, const BindGroupEntry& resource, const Limits& limits) {
  if (const auto* layout = std::get_if<BufferBindingLayout>(&entry.type)) {
    const auto* binding = std::get_if<BufferBinding>(&resource.resource);
    if (binding == nullptr || !binding->buffer) return "expects a buffer";
    const Buffer& buffer = binding->buffer;
    const bool uniform = layout->type == BufferBindingType::Uniform;
    if (!any(buffer.usage() & (uniform ? BufferUsage::Uniform : BufferUsage::Storage))) {
      return fmt::format("buffer \"{}\" lacks {} usage", buffer.label(), uniform ? "Uniform" : "Storage");
    }
    const std::uint64_t offset = binding->offset;
    // The offset is checked first so that the subtractions below cannot wrap. With no size given
    // the binding takes the rest of the buffer: offset 768 in a 1024-byte buffer gives 256 bytes.
    if (offset >= buffer.size()) return fmt::format("offset {} lies outside buffer \"{}\"", offset, buffer.label());
    const std::uint64_t size = binding->size.value_or(buffer.size() - offset);
    const std::uint32_t alignment =
        uniform ? limits.min_uniform_buffer_offset_alignment : limits.min_storage_buffer_offset_alignment;
    if (size == 0 || size > buffer.size() - offset || size < layout->min_binding_size || offset % alignment != 0) {
      return fmt::format(
          "range {}+{} of buffer \"{}\" ({} bytes) is out of bounds, below {} bytes or not aligned "
          "to {}",
          offset, size, buffer.label(), buffer.size(), layout->min_binding_size, alignment);
    }
    return {};
  }
  if (const auto* layout = std::get_if<SamplerBindingLayout>(&entry.type)) {
    const auto* sampler = std::get_if<Sampler>(&resource.resource);
    if (sampler == nullptr || !*sampler) return "expects a sampler";
    const detail::SamplerImpl& impl = *sampler->impl();
    // A comparison sampler fits only a Comparison entry. Among the other samplers, a Filtering
    // entry takes both kinds, while the remaining case refuses a sampler that filters.
    const bool fits = layout->type == SamplerBindingType::Comparison
                          ? impl.comparison
                          : !impl.comparison && (layout->type == SamplerBindingType::Filtering || !impl.filtering);
    return fits ? std::string() : "the sampler's kind does not match the layout";
  }
  const auto& layout = std::get<TextureBindingLayout>(entry.type);
  const auto* view = std::get_if<TextureView>(&resource.resource);
  if (view == nullptr || !*view) return "expects a texture view";
  const detail::TextureViewImpl& impl = *view->impl();
  const detail::TextureImpl& texture = *impl.texture;
  if (!any(texture.usage & TextureUsage::TextureBinding)) {
    return fmt::format("texture \"{}\" lacks TextureBinding usage", texture.label);
  }
  // A Depth entry needs a depth format and any other sample type a non-depth one, hence the
  // comparison of two booleans.
  if (impl.dimension != layout.view_dimension || layout.multisampled != (texture.sample_count > 1) ||
      (layout.sample_type == TextureSampleType::Depth) != is_depth(texture.format)) {
    return fmt::format("a view of texture \"{}\" does not match the layout's dimension, sample count or type",
                       texture.label);
  }
  return {};
}

}  // namespace

Result<BindGroupLayout> Device::create_bind_group_layout(const BindGroupLayoutDesc& desc) const {
  const std::shared_ptr<DeviceCore>& core = impl_->core;
  auto layout = std::make_shared<detail::BindGroupLayoutImpl>();
  layout->core = core;
  layout->entries = desc.entries;
  // Sorting brings equal binding numbers together, so comparing each entry with the one before it
  // finds duplicates: 2, 0, 2 becomes 0, 2, 2. Bind groups and same_bindings rely on this order
  // too.
  std::ranges::sort(layout->entries, {}, &BindGroupLayoutEntry::binding);
  std::vector<VkDescriptorSetLayoutBinding> bindings;
  for (const BindGroupLayoutEntry& entry : layout->entries) {
    if (!bindings.empty() && bindings.back().binding == entry.binding) {
      return std::unexpected(
          validation_error(fmt::format("bind group layout \"{}\" has binding {} twice", desc.label, entry.binding)));
    }
    VkDescriptorSetLayoutBinding binding{};
    binding.binding = entry.binding;
    binding.descriptorType = descriptor_type(entry);
    binding.descriptorCount = 1;
    binding.stageFlags = detail::to_vk(entry.visibility);
    bindings.push_back(binding);
    const auto* buffer = std::get_if<BufferBindingLayout>(&entry.type);
    if (buffer != nullptr && buffer->has_dynamic_offset) ++layout->dynamic_count;
  }
  VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  info.bindingCount = std::uint32_t(bindings.size());
  info.pBindings = bindings.data();
  if (VkResult r = vkCreateDescriptorSetLayout(core->device, &info, nullptr, &layout->layout); r != VK_SUCCESS) {
    return std::unexpected(
        vk_error(r, fmt::format("failed to create bind group layout \"{}\"", desc.label), ErrorKind::OutOfMemory));
  }
  core->set_name(VK_OBJECT_TYPE_DESCRIPTOR_SET_LAYOUT, std::uint64_t(layout->layout), desc.label);
  return BindGroupLayout(std::move(layout));
}

// Makes the set in steps that build on each other: match and check the resources, create a pool
// from the type counts, allocate the set, then write the descriptors. The layout's entries drive
// both loops, so the caller may list the resources in any order.
Result<BindGroup> Device::create_bind_group(const BindGroupDesc& desc) const {
  const std::shared_ptr<DeviceCore>& core = impl_->core;
  if (!desc.layout)
    return std::unexpected(validation_error(fmt::format("bind group \"{}\" has no layout", desc.label)));
  const detail::BindGroupLayoutImpl& layout = *desc.layout.impl();
  // With equal counts and distinct binding numbers in the layout, finding a resource for each
  // layout entry also proves that the caller passed no extra or repeated binding.
  if (desc.entries.size() != layout.entries.size()) {
    return std::unexpected(validation_error(fmt::format("bind group \"{}\" has {} entries, its layout {}", desc.label,
                                                        desc.entries.size(), layout.entries.size())));
  }
  // The resource of each layout entry, in binding order.
  std::vector<const BindGroupEntry*> resources;
  std::map<VkDescriptorType, std::uint32_t> type_counts;
  for (const BindGroupLayoutEntry& entry : layout.entries) {
    auto found = std::ranges::find(desc.entries, entry.binding, &BindGroupEntry::binding);
    if (found == desc.entries.end()) {
      return std::unexpected(
          validation_error(fmt::format("bind group \"{}\" lacks binding {}", desc.label, entry.binding)));
    }
    if (std::string why = misfit(entry, *found, core->limits); !why.empty()) {
      return std::unexpected(
          validation_error(fmt::format("bind group \"{}\", binding {}: {}", desc.label, entry.binding, why)));
    }
    // Points into desc.entries, so it is good for this call only. Index i here matches
    // layout.entries[i] in the write loop below.
    resources.push_back(&*found);
    ++type_counts[descriptor_type(entry)];
  }

  auto group = std::make_shared<detail::BindGroupImpl>();
  group->core = core;
  group->layout = desc.layout.impl();
  std::vector<VkDescriptorPoolSize> sizes;
  // A layout with two textures and one sampler gives two sampled images and one sampler, exactly
  // what the single set takes.
  for (auto [type, count] : type_counts) sizes.push_back({type, count});
  VkDescriptorPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  pool_info.maxSets = 1;
  pool_info.poolSizeCount = std::uint32_t(sizes.size());
  pool_info.pPoolSizes = sizes.data();
  if (VkResult r = vkCreateDescriptorPool(core->device, &pool_info, nullptr, &group->pool); r != VK_SUCCESS) {
    return std::unexpected(
        vk_error(r, fmt::format("failed to create bind group \"{}\"", desc.label), ErrorKind::OutOfMemory));
  }
  VkDescriptorSetAllocateInfo alloc{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  alloc.descriptorPool = group->pool;
  alloc.descriptorSetCount = 1;
  alloc.pSetLayouts = &layout.layout;
  if (VkResult r = vkAllocateDescriptorSets(core->device, &alloc, &group->set); r != VK_SUCCESS) {
    return std::unexpected(
        vk_error(r, fmt::format("failed to allocate bind group \"{}\"", desc.label), ErrorKind::OutOfMemory));
  }

  const std::size_t n = layout.entries.size();
  std::vector<VkWriteDescriptorSet> writes(n, {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET});
  // Sized up front because the writes store pointers to these elements; growing the vectors inside
  // the loop could leave those pointers dangling.
  std::vector<VkDescriptorBufferInfo> buffer_infos(n);
  std::vector<VkDescriptorImageInfo> image_infos(n);
  for (std::size_t i = 0; i < n; ++i) {
    const BindGroupLayoutEntry& entry = layout.entries[i];
    VkWriteDescriptorSet& write = writes[i];
    write.dstSet = group->set;
    write.dstBinding = entry.binding;
    write.descriptorCount = 1;
    write.descriptorType = descriptor_type(entry);
    const auto& resource = resources[i]->resource;
    if (const auto* binding = std::get_if<BufferBinding>(&resource)) {
      const detail::BufferImpl& buffer = *binding->buffer.impl();
      const std::uint64_t range = binding->size.value_or(buffer.size - binding->offset);
      buffer_infos[i] = {buffer.buffer, binding->offset, range};
      write.pBufferInfo = &buffer_infos[i];
      // A descriptor does not keep its resource alive, so the group holds a reference for as long
      // as it exists.
      group->resources.push_back(binding->buffer.impl());
      const auto& buffer_layout = std::get<BufferBindingLayout>(entry.type);
      if (buffer_layout.has_dynamic_offset) {
        // Kept so that set_bind_group can check the offsets it gets later, which must come in this
        // same binding order. A binding without a size already reaches the buffer's end, so only a
        // dynamic offset of 0 fits it.
        group->dynamic.push_back({binding->offset, range, buffer.size,
                                  buffer_layout.type == BufferBindingType::Uniform
                                      ? core->limits.min_uniform_buffer_offset_alignment
                                      : core->limits.min_storage_buffer_offset_alignment});
      }
    } else if (const auto* view = std::get_if<TextureView>(&resource)) {
      // The layout named here is a promise about draw time: the image must have been moved to it
      // before a shader samples it.
      image_infos[i] = {VK_NULL_HANDLE, view->impl()->view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
      write.pImageInfo = &image_infos[i];
      group->resources.push_back(view->impl());
    } else {
      const Sampler& sampler = std::get<Sampler>(resource);
      image_infos[i] = {sampler.impl()->sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
      write.pImageInfo = &image_infos[i];
      group->resources.push_back(sampler.impl());
    }
  }
  vkUpdateDescriptorSets(core->device, std::uint32_t(n), writes.data(), 0, nullptr);
  core->set_name(VK_OBJECT_TYPE_DESCRIPTOR_SET, std::uint64_t(group->set), desc.label);
  return BindGroup(std::move(group));
}

// A layout's position in the list becomes its set number, and an empty handle is refused, so the
// numbers have no gaps. The group layouts are kept beside the Vulkan handle for prepare_draw,
// which compares bound groups with them index by index.
Result<PipelineLayout> Device::create_pipeline_layout(const PipelineLayoutDesc& desc) const {
  const std::shared_ptr<DeviceCore>& core = impl_->core;
  auto layout = std::make_shared<detail::PipelineLayoutImpl>();
  layout->core = core;
  std::vector<VkDescriptorSetLayout> sets;
  for (const BindGroupLayout& group : desc.bind_group_layouts) {
    if (!group) {
      return std::unexpected(validation_error(fmt::format("pipeline layout \"{}\" has an empty group", desc.label)));
    }
    layout->groups.push_back(group.impl());
    sets.push_back(group.impl()->layout);
  }
  VkPipelineLayoutCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  info.setLayoutCount = std::uint32_t(sets.size());
  info.pSetLayouts = sets.data();
  if (VkResult r = vkCreatePipelineLayout(core->device, &info, nullptr, &layout->layout); r != VK_SUCCESS) {
    return std::unexpected(
        vk_error(r, fmt::format("failed to create pipeline layout \"{}\"", desc.label), ErrorKind::OutOfMemory));
  }
  core->set_name(VK_OBJECT_TYPE_PIPELINE_LAYOUT, std::uint64_t(layout->layout), desc.label);
  return PipelineLayout(std::move(layout));
}

}  // namespace kgpu
