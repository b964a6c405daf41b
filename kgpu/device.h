#pragma once

// The device and its queue. Both may be used from several threads: object creation needs no lock of
// the caller's, and the queue serialises its work behind a lock of its own. Completion callbacks
// (map_async, on_submitted_work_done) fire inside Device::poll, on the polling thread, without any
// kgpu lock held.

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "kgpu/binding.h"
#include "kgpu/command.h"
#include "kgpu/error.h"
#include "kgpu/handle.h"
#include "kgpu/limits.h"
#include "kgpu/pipeline.h"
#include "kgpu/resources.h"
#include "kgpu/types.h"

namespace kgpu {

namespace detail {
struct DeviceOwner;
}  // namespace detail

struct DeviceDesc {
  std::string label;
  RequiredLimits required_limits;
};

struct BufferInitDesc {
  std::string label;
  std::span<const std::byte> contents;  // may be empty
  BufferUsage usage = BufferUsage::None;
};

class Queue : public Handle<detail::DeviceOwner> {
 public:
  using Handle::Handle;

  Result<void> submit(CommandBuffer buffer) const;
  Result<void> submit(std::vector<CommandBuffer> buffers) const;

  // Queue writes land before the next submit runs, and after every earlier one. The data is copied
  // at the call.
  Result<void> write_buffer(const Buffer& buffer, std::uint64_t offset, std::span<const std::byte> data) const;
  Result<void> write_texture(const TextureCopy& destination, std::span<const std::byte> data,
                             const TextureDataLayout& layout, Extent3d size) const;

  // Fires inside a later Device::poll once all work submitted (and queue writes made) so far is done.
  // Callbacks fire in the order they were registered, as in WebGPU: each poll fires the ones whose work is
  // done in that order, and a later poll on the same thread fires only later ones. Polls on two threads at
  // once each fire what they found, side by side: the order then holds within each thread's share only.
  void on_submitted_work_done(std::move_only_function<void()> callback) const;
};

class Device : public Handle<detail::DeviceOwner> {
 public:
  using Handle::Handle;

  Queue queue() const { return Queue(impl_); }
  Limits limits() const;

  Result<Buffer> create_buffer(const BufferDesc& desc) const;
  Result<Buffer> create_buffer_init(const BufferInitDesc& desc) const;
  Result<Texture> create_texture(const TextureDesc& desc) const;
  Result<Sampler> create_sampler(const SamplerDesc& desc) const;
  Result<BindGroupLayout> create_bind_group_layout(const BindGroupLayoutDesc& desc) const;
  Result<BindGroup> create_bind_group(const BindGroupDesc& desc) const;
  Result<PipelineLayout> create_pipeline_layout(const PipelineLayoutDesc& desc) const;
  Result<ShaderModule> create_shader_module(const ShaderModuleDesc& desc) const;
  Result<RenderPipeline> create_render_pipeline(const RenderPipelineDesc& desc) const;
  Result<CommandEncoder> create_command_encoder(const CommandEncoderDesc& desc = {}) const;

  // Completes finished work: fires its callbacks and frees objects that only it still used.
  // Wait first waits for all work submitted so far and returns whether the queue was already empty
  // when the call began; Poll returns whether everything submitted has completed.
  Result<bool> poll(PollMode mode) const;
};

// Maps [offset, offset + size) of a MapRead buffer once the work submitted so far is done, and returns when the
// mapping has completed or failed: for a caller that needs the bytes now. Another thread polling the same device
// may take the map's callback and fire it on its own thread; this waits for that too, rather than taking a
// return of its own poll for a finished mapping. A callback registered earlier that blocks on the caller's
// thread would therefore block it.
Result<void> map_and_wait(const Device& device, const Buffer& buffer, std::uint64_t offset, std::uint64_t size);

}  // namespace kgpu
