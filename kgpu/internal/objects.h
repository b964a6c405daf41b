#pragma once

// The objects behind the handles, and the layout discipline of textures.
//
// Every texture rests in a "home" layout between operations: sampled textures in
// SHADER_READ_ONLY_OPTIMAL, other attachments in their attachment layout, surface images in
// PRESENT_SRC. An operation (a render pass, a copy, a queue write) moves its textures from home to the
// layout it needs and back, with barriers that order it against everything before and after. So a
// texture is in its home layout at every submission boundary, bind groups can name it without
// knowing what happens around them, and submissions can run in any order they are submitted in.

#include <vulkan/vulkan.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kgpu/binding.h"
#include "kgpu/internal/core.h"
#include "kgpu/types.h"

namespace kgpu::detail {

enum class MapState : std::uint8_t { Unmapped, Pending, Mapped };

struct BufferImpl : NoCopy {
  std::shared_ptr<DeviceCore> core;
  std::string label;
  std::uint64_t size = 0;
  BufferUsage usage = BufferUsage::None;
  VkBuffer buffer = VK_NULL_HANDLE;  // none when size is 0
  VkDeviceMemory memory = VK_NULL_HANDLE;
  std::byte* mapped = nullptr;  // set for memory the CPU can reach
  bool coherent = true;
  // Guarded by core->mu.
  MapState map_state = MapState::Unmapped;
  std::uint64_t map_offset = 0;
  std::uint64_t map_size = 0;

  ~BufferImpl();
};

struct Swapchain;

// A surface image from its acquisition until the submission that waited for it is done: the first
// submit that uses the image waits for `semaphore`, which is destroyed with this record.
struct AcquireState : NoCopy {
  std::shared_ptr<DeviceCore> core;
  VkSemaphore semaphore = VK_NULL_HANDLE;
  bool waited = false;  // guarded by the device's mu

  ~AcquireState();
};

struct TextureImpl : NoCopy {
  std::shared_ptr<DeviceCore> core;
  std::string label;
  Extent3d size;
  std::uint32_t sample_count = 1;
  TextureFormat format = TextureFormat::Rgba8Unorm;
  TextureUsage usage = TextureUsage::None;
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;  // none for surface images
  VkImageLayout home = VK_IMAGE_LAYOUT_UNDEFINED;
  // Surface images only: the swapchain they belong to, their acquisition, and whether no command has
  // used them since it (their contents are then undefined).
  std::shared_ptr<Swapchain> swapchain;
  std::shared_ptr<AcquireState> acquire;
  std::atomic<bool> fresh{false};

  ~TextureImpl();
};

VkImageLayout home_layout(TextureUsage usage, TextureFormat format);

struct TextureViewImpl : NoCopy {
  std::shared_ptr<TextureImpl> texture;
  VkImageView view = VK_NULL_HANDLE;
  TextureViewDimension dimension = TextureViewDimension::D2;
  std::uint32_t base_array_layer = 0;
  std::uint32_t array_layer_count = 1;

  ~TextureViewImpl();
};

struct SamplerImpl : NoCopy {
  std::shared_ptr<DeviceCore> core;
  VkSampler sampler = VK_NULL_HANDLE;
  bool comparison = false;
  bool filtering = false;

  ~SamplerImpl();
};

struct BindGroupLayoutImpl : NoCopy {
  std::shared_ptr<DeviceCore> core;
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;
  std::vector<BindGroupLayoutEntry> entries;  // sorted by binding
  std::uint32_t dynamic_count = 0;

  ~BindGroupLayoutImpl();
};

// Two layouts that describe the same bindings can stand for each other.
bool same_bindings(const BindGroupLayoutImpl& a, const BindGroupLayoutImpl& b);

struct BindGroupImpl : NoCopy {
  std::shared_ptr<DeviceCore> core;
  std::shared_ptr<BindGroupLayoutImpl> layout;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  VkDescriptorSet set = VK_NULL_HANDLE;
  std::vector<std::shared_ptr<const void>> resources;
  // The dynamic bindings in binding order, to check the offsets of set_bind_group.
  struct Dynamic {
    std::uint64_t offset = 0;
    std::uint64_t range = 0;
    std::uint64_t buffer_size = 0;
    std::uint32_t alignment = 0;
  };
  std::vector<Dynamic> dynamic;

  ~BindGroupImpl();
};

struct PipelineLayoutImpl : NoCopy {
  std::shared_ptr<DeviceCore> core;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  std::vector<std::shared_ptr<BindGroupLayoutImpl>> groups;

  ~PipelineLayoutImpl();
};

struct ShaderModuleImpl : NoCopy {
  std::shared_ptr<DeviceCore> core;
  VkShaderModule module = VK_NULL_HANDLE;

  ~ShaderModuleImpl();
};

struct RenderPipelineImpl : NoCopy {
  std::shared_ptr<DeviceCore> core;
  std::shared_ptr<PipelineLayoutImpl> layout;
  VkPipeline pipeline = VK_NULL_HANDLE;
  std::string label;
  std::uint32_t vertex_buffer_count = 0;
  std::vector<TextureFormat> color_formats;
  std::optional<TextureFormat> depth_format;
  std::uint32_t sample_count = 1;

  ~RenderPipelineImpl();
};

// What an operation does with a texture, and the barriers that move it there from home and back.
enum class ImageUse : std::uint8_t { CopySrc, CopyDst, CopySelf, ColorAttachment, DepthAttachment };

class ImageBarriers {
 public:
  void to_use(TextureImpl& texture, ImageUse use);
  void to_home(TextureImpl& texture, ImageUse use);
  // From undefined contents to `use` (a new texture), or to home when none (a surface image
  // presented or discarded without any command having used it).
  void from_undefined(TextureImpl& texture, std::optional<ImageUse> use);
  // Also orders buffer accesses: for operations that write buffers.
  void order_buffers() { order_buffers_ = true; }
  void record(VkCommandBuffer cmd);

 private:
  std::vector<VkImageMemoryBarrier2> images_;
  bool order_buffers_ = false;
};

// Retains the texture in the recorder and, for a surface image, makes the submit wait for its
// acquisition.
void note_texture(Recorder& recorder, const std::shared_ptr<TextureImpl>& texture);

}  // namespace kgpu::detail
