#pragma once

// Mappings between kgpu's values and Vulkan's, and error texts for Vulkan results.

#include <vulkan/vulkan.h>

#include <string_view>

#include "kgpu/error.h"
#include "kgpu/types.h"

namespace kgpu::detail {

std::string_view vk_result_name(VkResult result);
// An error for a failed Vulkan call: out-of-memory and device-lost results get their own kinds,
// anything else `kind`. The text is "<what>: <VK_RESULT_NAME>".
Error vk_error(VkResult result, std::string_view what, ErrorKind kind);
Error validation_error(std::string message);

VkFormat to_vk(TextureFormat format);
// Formats kgpu does not know give false.
bool from_vk(VkFormat format, TextureFormat& out);
VkBufferUsageFlags to_vk(BufferUsage usage);
VkImageUsageFlags to_vk(TextureUsage usage, TextureFormat format);
TextureUsage from_vk(VkImageUsageFlags usage);
VkShaderStageFlags to_vk(ShaderStage stages);
VkFilter to_vk(FilterMode mode);
VkCompareOp to_vk(CompareFunction compare);
VkFormat to_vk(VertexFormat format);
VkBlendFactor to_vk(BlendFactor factor);
VkImageAspectFlags aspect_of(TextureFormat format);

}  // namespace kgpu::detail
