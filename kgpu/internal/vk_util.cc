/*
 * Translates between the library's enumerations and Vulkan's, and turns a VkResult into an Error
 * with a readable message. The functions keep no state, so they can be called from any thread.
 * Format lookup from Vulkan goes through to_vk, so one switch defines both directions. The usage
 * conversions do not mirror each other, because to_vk adds a transfer bit that the caller may not
 * have asked for.
 */
#include "kgpu/internal/vk_util.h"

#include <fmt/format.h>

namespace kgpu::detail {

// The returned view points at a string literal, so it stays valid for the life of the program.
// Results missing from the list share the default name.
std::string_view vk_result_name(VkResult result) {
  switch (result) {
// Builds the case and its text from one token: KGPU_RESULT(VK_TIMEOUT) becomes `case VK_TIMEOUT:
// return "VK_TIMEOUT";`, so the two cannot drift apart.
#define KGPU_RESULT(name) \
  case name: return #name;
    KGPU_RESULT(VK_SUCCESS)
    KGPU_RESULT(VK_NOT_READY)
    KGPU_RESULT(VK_TIMEOUT)
    KGPU_RESULT(VK_INCOMPLETE)
    KGPU_RESULT(VK_SUBOPTIMAL_KHR)
    KGPU_RESULT(VK_ERROR_OUT_OF_HOST_MEMORY)
    KGPU_RESULT(VK_ERROR_OUT_OF_DEVICE_MEMORY)
    KGPU_RESULT(VK_ERROR_INITIALIZATION_FAILED)
    KGPU_RESULT(VK_ERROR_DEVICE_LOST)
    KGPU_RESULT(VK_ERROR_MEMORY_MAP_FAILED)
    KGPU_RESULT(VK_ERROR_LAYER_NOT_PRESENT)
    KGPU_RESULT(VK_ERROR_EXTENSION_NOT_PRESENT)
    KGPU_RESULT(VK_ERROR_FEATURE_NOT_PRESENT)
    KGPU_RESULT(VK_ERROR_INCOMPATIBLE_DRIVER)
    KGPU_RESULT(VK_ERROR_TOO_MANY_OBJECTS)
    KGPU_RESULT(VK_ERROR_FORMAT_NOT_SUPPORTED)
    KGPU_RESULT(VK_ERROR_FRAGMENTED_POOL)
    KGPU_RESULT(VK_ERROR_OUT_OF_POOL_MEMORY)
    KGPU_RESULT(VK_ERROR_SURFACE_LOST_KHR)
    KGPU_RESULT(VK_ERROR_NATIVE_WINDOW_IN_USE_KHR)
    KGPU_RESULT(VK_ERROR_OUT_OF_DATE_KHR)
#undef KGPU_RESULT
    default: return "VK_ERROR_UNKNOWN";
  }
}

// `kind` is the caller's fallback and gives way when the result is more specific. A submit passes
// DeviceLost, but VK_ERROR_OUT_OF_HOST_MEMORY still yields OutOfMemory. The text joins both parts,
// as in "failed to poll the GPU device: VK_ERROR_DEVICE_LOST".
Error vk_error(VkResult result, std::string_view what, ErrorKind kind) {
  if (result == VK_ERROR_OUT_OF_HOST_MEMORY || result == VK_ERROR_OUT_OF_DEVICE_MEMORY ||
      result == VK_ERROR_OUT_OF_POOL_MEMORY || result == VK_ERROR_TOO_MANY_OBJECTS) {
    kind = ErrorKind::OutOfMemory;
  } else if (result == VK_ERROR_DEVICE_LOST) {
    kind = ErrorKind::DeviceLost;
  } else if (result == VK_ERROR_SURFACE_LOST_KHR) {
    kind = ErrorKind::SurfaceLost;
  }
  return Error{kind, fmt::format("{}: {}", what, vk_result_name(result))};
}

Error validation_error(std::string message) { return Error{ErrorKind::Validation, std::move(message)}; }

// The switch has no default, so compilers can warn when a new format lacks a case. The final
// return handles values outside the enumeration.
VkFormat to_vk(TextureFormat format) {
  switch (format) {
    case TextureFormat::R8Unorm: return VK_FORMAT_R8_UNORM;
    case TextureFormat::Rgba8Unorm: return VK_FORMAT_R8G8B8A8_UNORM;
    case TextureFormat::Rgba8UnormSrgb: return VK_FORMAT_R8G8B8A8_SRGB;
    case TextureFormat::Bgra8Unorm: return VK_FORMAT_B8G8R8A8_UNORM;
    case TextureFormat::Bgra8UnormSrgb: return VK_FORMAT_B8G8R8A8_SRGB;
    case TextureFormat::Depth32Float: return VK_FORMAT_D32_SFLOAT;
  }
  return VK_FORMAT_UNDEFINED;
}

// Returns false and leaves `out` untouched for a format the library does not have. A new
// TextureFormat must be added to this list as well as to to_vk, or it will not be found here.
bool from_vk(VkFormat format, TextureFormat& out) {
  for (TextureFormat f : {TextureFormat::R8Unorm, TextureFormat::Rgba8Unorm, TextureFormat::Rgba8UnormSrgb,
                          TextureFormat::Bgra8Unorm, TextureFormat::Bgra8UnormSrgb, TextureFormat::Depth32Float}) {
    if (to_vk(f) == format) {
      out = f;
      return true;
    }
  }
  return false;
}

VkBufferUsageFlags to_vk(BufferUsage usage) {
  // Every buffer can be a copy destination: contents of buffers in memory the CPU cannot reach
  // arrive through a staging copy.
  VkBufferUsageFlags flags = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  // CopyDst is not tested, as its bit is already set.
  if (any(usage & BufferUsage::CopySrc)) flags |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  if (any(usage & BufferUsage::Index)) flags |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
  if (any(usage & BufferUsage::Vertex)) flags |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
  if (any(usage & BufferUsage::Uniform)) flags |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
  if (any(usage & BufferUsage::Storage)) flags |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  return flags;
}

VkImageUsageFlags to_vk(TextureUsage usage, TextureFormat format) {
  // Every texture is cleared to zero when created, which is a transfer.
  VkImageUsageFlags flags = VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  if (any(usage & TextureUsage::CopySrc)) flags |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  if (any(usage & TextureUsage::TextureBinding)) flags |= VK_IMAGE_USAGE_SAMPLED_BIT;
  if (any(usage & TextureUsage::RenderAttachment)) {
    // Vulkan has separate attachment bits for depth and color, and an image format supports only
    // the one of its kind.
    flags |= is_depth(format) ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  }
  return flags;
}

// Bits without a counterpart below are dropped, among them the depth attachment bit.
TextureUsage from_vk(VkImageUsageFlags usage) {
  TextureUsage out = TextureUsage::None;
  if (usage & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) out = out | TextureUsage::CopySrc;
  if (usage & VK_IMAGE_USAGE_TRANSFER_DST_BIT) out = out | TextureUsage::CopyDst;
  if (usage & VK_IMAGE_USAGE_SAMPLED_BIT) out = out | TextureUsage::TextureBinding;
  if (usage & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT) out = out | TextureUsage::RenderAttachment;
  return out;
}

// No stages gives 0.
VkShaderStageFlags to_vk(ShaderStage stages) {
  VkShaderStageFlags flags = 0;
  if (any(stages & ShaderStage::Vertex)) flags |= VK_SHADER_STAGE_VERTEX_BIT;
  if (any(stages & ShaderStage::Fragment)) flags |= VK_SHADER_STAGE_FRAGMENT_BIT;
  return flags;
}

VkFilter to_vk(FilterMode mode) { return mode == FilterMode::Linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST; }

// The cast relies on the numeric values: 1 becomes VK_COMPARE_OP_LESS. Inserting or reordering a
// function in CompareFunction would silently change comparisons.
VkCompareOp to_vk(CompareFunction compare) {
  // Both enumerations list the same eight functions in the same order.
  return VkCompareOp(int(compare));
}

// Components are tightly packed 32-bit values, so Float32x3 takes 12 bytes with no padding. These
// formats describe vertex attributes, not textures.
VkFormat to_vk(VertexFormat format) {
  switch (format) {
    case VertexFormat::Uint32: return VK_FORMAT_R32_UINT;
    case VertexFormat::Float32: return VK_FORMAT_R32_SFLOAT;
    case VertexFormat::Float32x2: return VK_FORMAT_R32G32_SFLOAT;
    case VertexFormat::Float32x3: return VK_FORMAT_R32G32B32_SFLOAT;
    case VertexFormat::Float32x4: return VK_FORMAT_R32G32B32A32_SFLOAT;
  }
  return VK_FORMAT_UNDEFINED;
}

VkBlendFactor to_vk(BlendFactor factor) {
  switch (factor) {
    case BlendFactor::Zero: return VK_BLEND_FACTOR_ZERO;
    case BlendFactor::One: return VK_BLEND_FACTOR_ONE;
    case BlendFactor::SrcAlpha: return VK_BLEND_FACTOR_SRC_ALPHA;
    case BlendFactor::OneMinusSrcAlpha: return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  }
  return VK_BLEND_FACTOR_ZERO;
}

// Views, copies and barriers have to name the aspect they touch. Depth32Float has no stencil part,
// so a single bit covers the whole image.
VkImageAspectFlags aspect_of(TextureFormat format) {
  return is_depth(format) ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
}

}  // namespace kgpu::detail
