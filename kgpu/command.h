#pragma once

// Command encoders, render passes and command buffers. An encoder and its passes are used by one
// thread at a time; a render pass must end (end() or its destructor) before the encoder records
// anything else, and the encoder must outlive it. Recording errors (bad ranges, missing usages,
// mismatched bind groups) are kept and returned by finish().

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kgpu/binding.h"
#include "kgpu/error.h"
#include "kgpu/pipeline.h"
#include "kgpu/resources.h"
#include "kgpu/types.h"

namespace kgpu {

namespace detail {
struct EncoderImpl;
struct Recorder;
}  // namespace detail

struct CommandEncoderDesc {
  std::string label;
};

struct RenderPassColorAttachment {
  TextureView view;
  TextureView resolve_target;  // empty: no resolve
  LoadOp load_op = LoadOp::Clear;
  StoreOp store_op = StoreOp::Store;
  Color clear_value;
};

struct RenderPassDepthAttachment {
  TextureView view;
  LoadOp depth_load_op = LoadOp::Clear;
  StoreOp depth_store_op = StoreOp::Store;
  float depth_clear_value = 1.0f;
};

struct RenderPassDesc {
  std::string label;
  std::vector<RenderPassColorAttachment> color_attachments;
  std::optional<RenderPassDepthAttachment> depth_stencil_attachment;
};

// Where a copy reads or writes texels inside a texture.
struct TextureCopy {
  Texture texture;
  Origin3d origin;
};

// How texels lie in linear memory: rows `bytes_per_row` apart, layers `rows_per_image` rows apart
// (0: the copy's height).
struct TextureDataLayout {
  std::uint64_t offset = 0;
  std::uint32_t bytes_per_row = 0;
  std::uint32_t rows_per_image = 0;
};

struct BufferCopy {
  Buffer buffer;
  TextureDataLayout layout;  // bytes_per_row: a multiple of kCopyBytesPerRowAlignment
};

class CommandEncoder;

class RenderPass {
 public:
  RenderPass(RenderPass&& other) noexcept;
  RenderPass& operator=(RenderPass&&) = delete;
  ~RenderPass();

  void set_pipeline(const RenderPipeline& pipeline);
  // Dynamic offsets: one per dynamic binding of the group, in binding order.
  void set_bind_group(std::uint32_t index, const BindGroup& group, std::span<const std::uint32_t> dynamic_offsets = {});
  void set_vertex_buffer(std::uint32_t slot, const Buffer& buffer, std::uint64_t offset = 0,
                         std::optional<std::uint64_t> size = std::nullopt);
  // Indices are u32.
  void set_index_buffer(const Buffer& buffer, std::uint64_t offset = 0);
  // In pixels from the top-left corner of the attachments.
  void set_viewport(float x, float y, float width, float height, float min_depth, float max_depth);
  void set_scissor_rect(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height);
  void draw(std::uint32_t vertex_count, std::uint32_t instance_count = 1, std::uint32_t first_vertex = 0,
            std::uint32_t first_instance = 0);
  void draw_indexed(std::uint32_t index_count, std::uint32_t instance_count = 1, std::uint32_t first_index = 0,
                    std::int32_t base_vertex = 0, std::uint32_t first_instance = 0);
  void end();

 private:
  friend class CommandEncoder;
  explicit RenderPass(detail::EncoderImpl* encoder) : encoder_(encoder) {}
  bool recording() const;

  detail::EncoderImpl* encoder_;
  bool ended_ = false;
};

// Recorded work for one submit. Move-only; submitting consumes it.
class CommandBuffer {
 public:
  CommandBuffer();
  explicit CommandBuffer(std::unique_ptr<detail::Recorder> recorder);
  CommandBuffer(CommandBuffer&&) noexcept;
  CommandBuffer& operator=(CommandBuffer&&) noexcept;
  ~CommandBuffer();

  std::unique_ptr<detail::Recorder> take();

 private:
  std::unique_ptr<detail::Recorder> recorder_;
};

class CommandEncoder {
 public:
  explicit CommandEncoder(std::unique_ptr<detail::EncoderImpl> impl);
  CommandEncoder(CommandEncoder&&) noexcept;
  CommandEncoder& operator=(CommandEncoder&&) noexcept;
  ~CommandEncoder();

  RenderPass begin_render_pass(const RenderPassDesc& desc);
  void copy_texture_to_texture(const TextureCopy& source, const TextureCopy& destination, Extent3d size);
  void copy_texture_to_buffer(const TextureCopy& source, const BufferCopy& destination, Extent3d size);
  Result<CommandBuffer> finish();

 private:
  std::unique_ptr<detail::EncoderImpl> impl_;
};

}  // namespace kgpu
