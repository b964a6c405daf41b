/*
 * Records render passes and copies into a Vulkan command buffer, checking calls against state
 * tracked in the encoder. The first error is stored there; later calls then record nothing, and
 * finish returns that error in place of a command buffer. A render pass works on its encoder's
 * state: it stores the pipeline, groups and buffers, binds groups only when a draw needs them, and
 * resets that state at its end. Image barriers go before and after a pass or copy, outside the
 * rendering scope. A pass must end before the encoder copies, begins another pass or finishes.
 */
#include "kgpu/command.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "kgpu/device.h"
#include "kgpu/internal/core.h"
#include "kgpu/internal/objects.h"
#include "kgpu/internal/vk_util.h"

namespace kgpu {

using detail::BindGroupImpl;
using detail::BufferImpl;
using detail::ImageUse;
using detail::RenderPipelineImpl;
using detail::TextureImpl;

namespace detail {

namespace {
constexpr std::uint32_t kMaxBindGroups = 4;
constexpr std::uint32_t kMaxVertexBuffers = 8;
constexpr std::uint32_t kMaxDynamicOffsets = 8;
}  // namespace

struct EncoderImpl {
  std::shared_ptr<DeviceCore> core;
  std::unique_ptr<Recorder> recorder;
  std::string label;
  std::optional<Error> error;  // the first one; recording stops there
  bool in_pass = false;

  // State of the open render pass.
  struct PassTexture {
    TextureImpl* texture;
    ImageUse use;
  };
  // The textures the pass writes, resolve targets included; end_pass walks the list to take them
  // out of their attachment use.
  std::vector<PassTexture> pass_textures;
  VkExtent2D extent{};
  // Formats and sample count of the attachments, against which set_pipeline checks a pipeline.
  // Resolve targets add nothing to them.
  std::vector<TextureFormat> color_formats;
  std::optional<TextureFormat> depth_format;
  std::uint32_t sample_count = 1;
  // A raw pointer, like the group and buffer pointers below. The setters pass the shared object to
  // the recorder's retain before they store one, and a new setter has to keep that order.
  RenderPipelineImpl* pipeline = nullptr;
  struct BoundGroup {
    BindGroupImpl* group = nullptr;
    std::array<std::uint32_t, kMaxDynamicOffsets> offsets{};
    std::uint32_t offset_count = 0;
    // Set when the group, its offsets or the pipeline layout changes; prepare_draw clears it after
    // binding.
    bool dirty = false;
  };
  std::array<BoundGroup, kMaxBindGroups> groups;
  struct BoundBuffer {
    BufferImpl* buffer = nullptr;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    bool operator==(const BoundBuffer&) const = default;
  };
  std::array<BoundBuffer, kMaxVertexBuffers> vertex_buffers{};
  BufferImpl* index_buffer = nullptr;

  VkCommandBuffer cmd() const { return recorder->cmd; }

  // Records the first error; returns false so that callers can `return fail(...)`.
  bool fail(std::string message) {
    if (!error) error = validation_error(fmt::format("command encoder \"{}\": {}", label, message));
    return false;
  }

  bool prepare_draw(bool indexed);
  void end_pass();
};

// Binds the groups that changed since the last draw and checks that the pipeline has what it
// needs. Binding waits until here because vkCmdBindDescriptorSets takes the pipeline's layout, and
// a caller may set groups before the pipeline.
bool EncoderImpl::prepare_draw(bool indexed) {
  if (error) return false;
  if (pipeline == nullptr) return fail("draw without a pipeline");
  const auto& layouts = pipeline->layout->groups;
  for (std::uint32_t i = 0; i < layouts.size(); ++i) {
    BoundGroup& bound = groups[i];
    if (bound.group == nullptr) return fail(fmt::format("draw without a bind group at index {}", i));
    // A group that is not dirty was already checked and bound under this same pipeline layout,
    // because set_pipeline marks the groups dirty when the layout handle changes.
    if (!bound.dirty) continue;
    if (bound.group->layout != layouts[i] && !same_bindings(*bound.group->layout, *layouts[i])) {
      return fail(fmt::format("the bind group at index {} does not match pipeline \"{}\"", i, pipeline->label));
    }
    vkCmdBindDescriptorSets(cmd(), VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline->layout->layout, i, 1, &bound.group->set,
                            bound.offset_count, bound.offsets.data());
    bound.dirty = false;
  }
  for (std::uint32_t slot = 0; slot < pipeline->vertex_buffer_count; ++slot) {
    if (vertex_buffers[slot].buffer == nullptr)
      return fail(fmt::format("draw without a vertex buffer in slot {}", slot));
  }
  if (indexed && index_buffer == nullptr) return fail("indexed draw without an index buffer");
  return true;
}

void EncoderImpl::end_pass() {
  in_pass = false;
  // After an error vkCmdBeginRendering may not have been recorded, so nothing is closed or moved
  // back; finish will refuse to hand out the command buffer anyway. The state below is reset in
  // both cases.
  if (!error) {
    vkCmdEndRendering(cmd());
    // These layout changes may not be recorded inside the rendering scope, so they follow
    // vkCmdEndRendering.
    ImageBarriers barriers;
    for (const PassTexture& t : pass_textures) barriers.to_home(*t.texture, t.use);
    barriers.record(cmd());
  }
  pass_textures.clear();
  pipeline = nullptr;
  groups = {};
  vertex_buffers = {};
  index_buffer = nullptr;
}

}  // namespace detail

using detail::EncoderImpl;

// RenderPass

RenderPass::RenderPass(RenderPass&& other) noexcept
    : encoder_(std::exchange(other.encoder_, nullptr)), ended_(other.ended_) {}

// Ends the pass if the caller did not. A moved-from pass has a null encoder and does nothing, so
// end_pass runs once per pass. The encoder must still exist at this point.
RenderPass::~RenderPass() { end(); }

void RenderPass::end() {
  if (encoder_ == nullptr || ended_) return;
  ended_ = true;
  encoder_->end_pass();
}

// The gate in front of the pass commands. Use after the end is itself stored as an error, so it
// makes finish fail; a moved-from pass just records nothing.
bool RenderPass::recording() const {
  if (encoder_ == nullptr) return false;
  if (ended_) return encoder_->fail("a render pass was used after its end");
  return !encoder_->error;
}

void RenderPass::set_pipeline(const RenderPipeline& pipeline) {
  if (!recording()) return;
  EncoderImpl& e = *encoder_;
  if (!pipeline) {
    e.fail("set_pipeline with an empty pipeline");
    return;
  }
  RenderPipelineImpl& p = *pipeline.impl();
  if (&p == e.pipeline) return;  // already set: record nothing
  // The color formats are compared as ordered lists, so a pipeline with the same formats in
  // another order is refused.
  if (p.color_formats != e.color_formats || p.depth_format != e.depth_format || p.sample_count != e.sample_count) {
    e.fail(fmt::format("pipeline \"{}\" does not fit the pass's attachments (formats or sample count)", p.label));
    return;
  }
  e.recorder->retain(pipeline.impl());
  // Binding sets depends on the pipeline layout, so under another layout handle the groups are
  // bound again at the next draw; pipelines that share the handle keep them. The test needs the
  // old pipeline and must come before e.pipeline is replaced.
  if (e.pipeline == nullptr || e.pipeline->layout->layout != p.layout->layout) {
    for (auto& group : e.groups) group.dirty = true;
  }
  e.pipeline = &p;
  vkCmdBindPipeline(e.cmd(), VK_PIPELINE_BIND_POINT_GRAPHICS, p.pipeline);
}

void RenderPass::set_bind_group(std::uint32_t index, const BindGroup& group,
                                std::span<const std::uint32_t> dynamic_offsets) {
  if (!recording()) return;
  EncoderImpl& e = *encoder_;
  if (index >= detail::kMaxBindGroups || !group) {
    e.fail(fmt::format("set_bind_group: index {} is out of range or the group is empty", index));
    return;
  }
  BindGroupImpl& g = *group.impl();
  if (dynamic_offsets.size() != g.dynamic.size()) {
    e.fail(fmt::format("set_bind_group {}: {} dynamic offsets for {} dynamic bindings", index, dynamic_offsets.size(),
                       g.dynamic.size()));
    return;
  }
  for (std::size_t i = 0; i < dynamic_offsets.size(); ++i) {
    const BindGroupImpl::Dynamic& d = g.dynamic[i];
    const std::uint64_t offset = dynamic_offsets[i];
    // A dynamic offset is added to the one stored in the group. With alignment 256, base offset 0,
    // range 256 and a 1024-byte buffer, 768 passes (768 + 256 = 1024) and 1024 fails.
    if (offset % d.alignment != 0 || d.offset + offset + d.range > d.buffer_size) {
      e.fail(fmt::format("set_bind_group {}: dynamic offset {} is not aligned to {} or leaves the buffer", index,
                         offset, d.alignment));
      return;
    }
  }
  auto& bound = e.groups[index];
  if (bound.group == &g && std::ranges::equal(dynamic_offsets, std::span(bound.offsets).first(bound.offset_count))) {
    return;  // already bound: record nothing
  }
  if (bound.group != &g) e.recorder->retain(group.impl());
  bound.group = &g;
  std::ranges::copy(dynamic_offsets, bound.offsets.begin());
  bound.offset_count = std::uint32_t(dynamic_offsets.size());
  bound.dirty = true;
}

void RenderPass::set_vertex_buffer(std::uint32_t slot, const Buffer& buffer, std::uint64_t offset,
                                   std::optional<std::uint64_t> size) {
  if (!recording()) return;
  EncoderImpl& e = *encoder_;
  if (slot >= detail::kMaxVertexBuffers || !buffer || !any(buffer.usage() & BufferUsage::Vertex) ||
      buffer.size() == 0 || offset > buffer.size() || size.value_or(0) > buffer.size() - offset) {
    e.fail(
        fmt::format("set_vertex_buffer {}: the buffer is empty, lacks Vertex usage or the range {}+{} does "
                    "not fit it",
                    slot, offset, size.value_or(0)));
    return;
  }
  BufferImpl& b = *buffer.impl();
  const EncoderImpl::BoundBuffer bound{&b, offset, size.value_or(b.size - offset)};
  if (e.vertex_buffers[slot] == bound) return;  // already bound: record nothing
  if (e.vertex_buffers[slot].buffer != &b) e.recorder->retain(buffer.impl());
  e.vertex_buffers[slot] = bound;
  // The size limits how far vertex fetches reach into the buffer, and the null stride array leaves
  // the strides to the pipeline.
  vkCmdBindVertexBuffers2(e.cmd(), slot, 1, &b.buffer, &bound.offset, &bound.size, nullptr);
}

void RenderPass::set_index_buffer(const Buffer& buffer, std::uint64_t offset) {
  if (!recording()) return;
  EncoderImpl& e = *encoder_;
  // Indices are 32-bit here and Vulkan wants the offset to be a multiple of the index size, hence
  // the 4.
  if (!buffer || !any(buffer.usage() & BufferUsage::Index) || buffer.size() == 0 || offset >= buffer.size() ||
      offset % 4 != 0) {
    e.fail("set_index_buffer: the buffer is empty, lacks Index usage or the offset does not fit it");
    return;
  }
  if (e.index_buffer != buffer.impl().get()) e.recorder->retain(buffer.impl());
  e.index_buffer = buffer.impl().get();
  // Recorded on each call, even for the same buffer, since the encoder keeps no index offset to
  // compare with.
  vkCmdBindIndexBuffer(e.cmd(), e.index_buffer->buffer, offset, VK_INDEX_TYPE_UINT32);
}

// For an 800 x 600 viewport at the origin, Vulkan gets y = 600 and height -600, so clip-space y =
// 1 lands on row 0, the top.
void RenderPass::set_viewport(float x, float y, float width, float height, float min_depth, float max_depth) {
  if (!recording()) return;
  EncoderImpl& e = *encoder_;
  // A negative height turns Vulkan's downward clip-space y into the upward y of the API.
  VkViewport viewport{x, y + height, width, -height, min_depth, max_depth};
  vkCmdSetViewport(e.cmd(), 0, 1, &viewport);
}

void RenderPass::set_scissor_rect(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
  if (!recording()) return;
  EncoderImpl& e = *encoder_;
  // Each size is compared with the room left after the origin, so a huge value cannot wrap: at x =
  // 700 in an 800-wide pass, width 200 fails against 100.
  if (x > e.extent.width || width > e.extent.width - x || y > e.extent.height || height > e.extent.height - y) {
    e.fail(fmt::format("scissor {},{} {}x{} leaves the {}x{} attachments", x, y, width, height, e.extent.width,
                       e.extent.height));
    return;
  }
  VkRect2D rect{{std::int32_t(x), std::int32_t(y)}, {width, height}};
  vkCmdSetScissor(e.cmd(), 0, 1, &rect);
}

void RenderPass::draw(std::uint32_t vertex_count, std::uint32_t instance_count, std::uint32_t first_vertex,
                      std::uint32_t first_instance) {
  // recording() has to come first, since prepare_draw is called through the encoder pointer, which
  // is null in a moved-from pass.
  if (!recording() || !encoder_->prepare_draw(false)) return;
  vkCmdDraw(encoder_->cmd(), vertex_count, instance_count, first_vertex, first_instance);
}

void RenderPass::draw_indexed(std::uint32_t index_count, std::uint32_t instance_count, std::uint32_t first_index,
                              std::int32_t base_vertex, std::uint32_t first_instance) {
  if (!recording() || !encoder_->prepare_draw(true)) return;
  vkCmdDrawIndexed(encoder_->cmd(), index_count, instance_count, first_index, base_vertex, first_instance);
}

// CommandBuffer

CommandBuffer::CommandBuffer() = default;
CommandBuffer::CommandBuffer(std::unique_ptr<detail::Recorder> recorder) : recorder_(std::move(recorder)) {}
CommandBuffer::CommandBuffer(CommandBuffer&&) noexcept = default;
CommandBuffer& CommandBuffer::operator=(CommandBuffer&&) noexcept = default;
CommandBuffer::~CommandBuffer() = default;
// Hands the recorder over and leaves this command buffer empty, so the recorded commands can be
// taken once.
std::unique_ptr<detail::Recorder> CommandBuffer::take() { return std::move(recorder_); }

// CommandEncoder

CommandEncoder::CommandEncoder(std::unique_ptr<EncoderImpl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defaulted here because EncoderImpl is complete only in this
// source file, and unique_ptr needs the complete type to destroy it.
CommandEncoder::CommandEncoder(CommandEncoder&&) noexcept = default;
CommandEncoder& CommandEncoder::operator=(CommandEncoder&&) noexcept = default;
CommandEncoder::~CommandEncoder() = default;

Result<CommandEncoder> Device::create_command_encoder(const CommandEncoderDesc& desc) const {
  const std::shared_ptr<detail::DeviceCore>& core = impl_->core;
  auto recorder = core->begin_recorder(core);
  if (!recorder) return std::unexpected(recorder.error());
  auto impl = std::make_unique<EncoderImpl>();
  impl->core = core;
  impl->recorder = std::move(*recorder);
  impl->label = desc.label;
  return CommandEncoder(std::move(impl));
}

namespace {

// Checks one attachment view; returns its texture or null after recording the error.
TextureImpl* attachment(EncoderImpl& e, const TextureView& view, bool depth, VkExtent2D& extent) {
  if (!view) return e.fail("an attachment view is empty"), nullptr;
  const detail::TextureViewImpl& v = *view.impl();
  TextureImpl& t = *v.texture;
  if (!any(t.usage & TextureUsage::RenderAttachment) || is_depth(t.format) != depth || v.array_layer_count != 1) {
    return e.fail(fmt::format("texture \"{}\" cannot be this attachment (usage, format or layers)", t.label)), nullptr;
  }
  // Width 0 marks an extent that is not set yet; the first attachment sets it and the others must
  // match.
  if (extent.width == 0) extent = {t.size.width, t.size.height};
  if (extent.width != t.size.width || extent.height != t.size.height) {
    return e.fail(fmt::format("attachment \"{}\" differs in size from the others", t.label)), nullptr;
  }
  // The comparison is by texture, not by view, so two layers of one texture cannot be attached
  // together either. That leaves one use, and one barrier, per texture in a pass.
  if (std::ranges::find(e.pass_textures, &t, &EncoderImpl::PassTexture::texture) != e.pass_textures.end()) {
    return e.fail(fmt::format("texture \"{}\" is attached twice", t.label)), nullptr;
  }
  e.pass_textures.push_back({&t, depth ? ImageUse::DepthAttachment : ImageUse::ColorAttachment});
  e.recorder->retain(view.impl());
  detail::note_texture(*e.recorder, v.texture);
  return &t;
}

VkAttachmentLoadOp load_of(LoadOp op) {
  return op == LoadOp::Clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
}
VkAttachmentStoreOp store_of(StoreOp op) {
  return op == StoreOp::Store ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE;
}

}  // namespace

// Returns a pass even after an error: its commands then do nothing, and its end still clears
// in_pass. The attachments are all checked before the first command is recorded, so a refused
// description leaves no rendering scope half open.
RenderPass CommandEncoder::begin_render_pass(const RenderPassDesc& desc) {
  EncoderImpl& e = *impl_;
  if (e.in_pass) e.fail("a render pass began while another was open");
  e.in_pass = true;
  e.extent = {};
  e.color_formats.clear();
  e.depth_format.reset();
  // Zero means not known yet; the first attachment fills it in, as with the extent.
  e.sample_count = 0;
  if (e.error) return RenderPass(&e);
  if (desc.color_attachments.empty() && !desc.depth_stencil_attachment) {
    e.fail(fmt::format("render pass \"{}\" has no attachment", desc.label));
    return RenderPass(&e);
  }

  std::vector<VkRenderingAttachmentInfo> colors;
  for (const RenderPassColorAttachment& a : desc.color_attachments) {
    TextureImpl* t = attachment(e, a.view, false, e.extent);
    if (t == nullptr) return RenderPass(&e);
    if (e.sample_count == 0) e.sample_count = t->sample_count;
    VkRenderingAttachmentInfo info{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    info.imageView = a.view.impl()->view;
    info.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    info.loadOp = load_of(a.load_op);
    info.storeOp = store_of(a.store_op);
    info.clearValue.color = {
        {float(a.clear_value.r), float(a.clear_value.g), float(a.clear_value.b), float(a.clear_value.a)}};
    if (a.resolve_target) {
      TextureImpl* r = attachment(e, a.resolve_target, false, e.extent);
      if (r == nullptr) return RenderPass(&e);
      // Resolving averages several samples into one, so the source must be multisampled and the
      // target must not be.
      if (t->sample_count == 1 || r->sample_count != 1 || r->format != t->format) {
        e.fail(fmt::format("texture \"{}\" cannot resolve into \"{}\"", t->label, r->label));
        return RenderPass(&e);
      }
      info.resolveMode = VK_RESOLVE_MODE_AVERAGE_BIT;
      info.resolveImageView = a.resolve_target.impl()->view;
      info.resolveImageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    }
    if (t->sample_count != e.sample_count) {
      e.fail(fmt::format("render pass \"{}\" mixes sample counts", desc.label));
      return RenderPass(&e);
    }
    colors.push_back(info);
    e.color_formats.push_back(t->format);
  }
  VkRenderingAttachmentInfo depth{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  if (const auto& a = desc.depth_stencil_attachment) {
    TextureImpl* t = attachment(e, a->view, true, e.extent);
    if (t == nullptr) return RenderPass(&e);
    if (e.sample_count == 0) e.sample_count = t->sample_count;
    if (t->sample_count != e.sample_count) {
      e.fail(fmt::format("render pass \"{}\" mixes sample counts", desc.label));
      return RenderPass(&e);
    }
    depth.imageView = a->view.impl()->view;
    depth.imageLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    depth.loadOp = load_of(a->depth_load_op);
    depth.storeOp = store_of(a->depth_store_op);
    depth.clearValue.depthStencil = {a->depth_clear_value, 0};
    e.depth_format = t->format;
  }

  // The attachments, resolve targets included, move to their attachment use in one batch before
  // rendering begins, where layout changes are still allowed.
  detail::ImageBarriers barriers;
  for (const auto& pt : e.pass_textures) barriers.to_use(*pt.texture, pt.use);
  barriers.record(e.cmd());

  VkRenderingInfo info{VK_STRUCTURE_TYPE_RENDERING_INFO};
  info.renderArea = {{0, 0}, e.extent};
  info.layerCount = 1;
  info.colorAttachmentCount = std::uint32_t(colors.size());
  info.pColorAttachments = colors.data();
  info.pDepthAttachment = desc.depth_stencil_attachment ? &depth : nullptr;
  vkCmdBeginRendering(e.cmd(), &info);
  RenderPass pass(&e);
  // Viewport and scissor start out covering the whole attachments, so a caller that sets neither
  // still draws to all of them.
  pass.set_viewport(0, 0, float(e.extent.width), float(e.extent.height), 0, 1);
  pass.set_scissor_rect(0, 0, e.extent.width, e.extent.height);
  return pass;
}

namespace {

// Checks that a copy region lies inside the texture and the texture allows `usage`.
bool check_region(EncoderImpl& e, const TextureCopy& copy, Extent3d size, TextureUsage usage) {
  if (!copy.texture) return e.fail("a copy names an empty texture");
  const TextureImpl& t = *copy.texture.impl();
  const Origin3d& o = copy.origin;
  if (!any(t.usage & usage) || t.sample_count != 1) {
    return e.fail(fmt::format("texture \"{}\" lacks the copy usage or is multisampled", t.label));
  }
  // Subtracting instead of adding keeps 32-bit sums from wrapping. A region may end exactly at the
  // edge: origin 192 with width 64 fits a 256-wide texture, and origin 256 with width 0 passes as
  // well.
  if (o.x > t.size.width || size.width > t.size.width - o.x || o.y > t.size.height ||
      size.height > t.size.height - o.y || o.z > t.size.depth_or_array_layers ||
      size.depth_or_array_layers > t.size.depth_or_array_layers - o.z) {
    return e.fail(fmt::format("copy region {},{},{} {}x{}x{} leaves texture \"{}\"", o.x, o.y, o.z, size.width,
                              size.height, size.depth_or_array_layers, t.label));
  }
  return true;
}

// Copies address mip level 0, and z selects array layers: origin.z = 2 with a count of 3 covers
// layers 2 to 4.
VkImageSubresourceLayers layers_of(const TextureCopy& copy, Extent3d size) {
  return {detail::aspect_of(copy.texture.format()), 0, copy.origin.z, size.depth_or_array_layers};
}

// The ranges are half-open: starts 0 and 4 with length 4 only touch, since 4 < 0 + 4 is false,
// while 0 and 3 overlap. Length 0 gives false.
bool overlaps(std::uint32_t a, std::uint32_t b, std::uint32_t length) { return a < b + length && b < a + length; }

}  // namespace

void CommandEncoder::copy_texture_to_texture(const TextureCopy& source, const TextureCopy& destination, Extent3d size) {
  EncoderImpl& e = *impl_;
  if (e.in_pass) e.fail("a copy inside a render pass");
  if (e.error || !check_region(e, source, size, TextureUsage::CopySrc) ||
      !check_region(e, destination, size, TextureUsage::CopyDst)) {
    return;
  }
  TextureImpl& src = *source.texture.impl();
  TextureImpl& dst = *destination.texture.impl();
  if (src.format != dst.format) {
    e.fail(fmt::format("copy between textures \"{}\" and \"{}\" of different formats", src.label, dst.label));
    return;
  }
  const bool same = &src == &dst;
  // Regions share texels only if they overlap on all three axes, so copying one layer to another
  // at the same x and y is allowed.
  if (same && overlaps(source.origin.x, destination.origin.x, size.width) &&
      overlaps(source.origin.y, destination.origin.y, size.height) &&
      overlaps(source.origin.z, destination.origin.z, size.depth_or_array_layers)) {
    e.fail(fmt::format("copy within texture \"{}\" between overlapping regions", src.label));
    return;
  }
  // Comes after the checks, so an empty copy with bad arguments is still an error, while Vulkan
  // never sees a zero extent.
  if (size.width == 0 || size.height == 0 || size.depth_or_array_layers == 0) return;
  // One image cannot be in the source and the destination layout at once, so a copy within a
  // texture uses the general layout and a single barrier.
  const ImageUse src_use = same ? ImageUse::CopySelf : ImageUse::CopySrc;
  const ImageUse dst_use = same ? ImageUse::CopySelf : ImageUse::CopyDst;
  detail::ImageBarriers barriers;
  barriers.to_use(src, src_use);
  if (!same) barriers.to_use(dst, dst_use);
  barriers.record(e.cmd());
  VkImageCopy region{};
  region.srcSubresource = layers_of(source, size);
  region.srcOffset = {std::int32_t(source.origin.x), std::int32_t(source.origin.y), 0};
  region.dstSubresource = layers_of(destination, size);
  region.dstOffset = {std::int32_t(destination.origin.x), std::int32_t(destination.origin.y), 0};
  region.extent = {size.width, size.height, 1};
  const VkImageLayout src_layout = same ? VK_IMAGE_LAYOUT_GENERAL : VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  const VkImageLayout dst_layout = same ? VK_IMAGE_LAYOUT_GENERAL : VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  vkCmdCopyImage(e.cmd(), src.image, src_layout, dst.image, dst_layout, 1, &region);
  barriers.to_home(src, src_use);
  if (!same) barriers.to_home(dst, dst_use);
  barriers.record(e.cmd());
  detail::note_texture(*e.recorder, source.texture.impl());
  detail::note_texture(*e.recorder, destination.texture.impl());
}

void CommandEncoder::copy_texture_to_buffer(const TextureCopy& source, const BufferCopy& destination, Extent3d size) {
  EncoderImpl& e = *impl_;
  if (e.in_pass) e.fail("a copy inside a render pass");
  if (e.error || !check_region(e, source, size, TextureUsage::CopySrc)) return;
  if (!destination.buffer || !any(destination.buffer.usage() & BufferUsage::CopyDst)) {
    e.fail("copy_texture_to_buffer: the buffer is empty or lacks CopyDst usage");
    return;
  }
  TextureImpl& src = *source.texture.impl();
  const BufferImpl& dst = *destination.buffer.impl();
  const TextureDataLayout& layout = destination.layout;
  const std::uint64_t row_bytes = std::uint64_t(size.width) * bytes_per_texel(src.format);
  // Zero means that the images follow each other directly, with as many rows each as are copied.
  const std::uint32_t rows_per_image = layout.rows_per_image != 0 ? layout.rows_per_image : size.height;
  if (layout.bytes_per_row % kCopyBytesPerRowAlignment != 0 || layout.bytes_per_row < row_bytes ||
      rows_per_image < size.height) {
    e.fail(
        fmt::format("copy_texture_to_buffer: {} bytes per row is not a multiple of {} covering {} bytes, or "
                    "{} rows per image are fewer than {}",
                    layout.bytes_per_row, kCopyBytesPerRowAlignment, row_bytes, rows_per_image, size.height));
    return;
  }
  // Must precede the size formula, where a zero height or layer count would wrap in the
  // subtraction of 1.
  if (size.width == 0 || size.height == 0 || size.depth_or_array_layers == 0) return;
  // The last row needs only its texels, not a full stride. With 512 bytes per row, 10 rows per
  // image and 400 bytes of texels, one layer needs 512 * 9 + 400 = 5008 bytes and two need 512 *
  // 19 + 400 = 10128.
  const std::uint64_t needed =
      std::uint64_t(layout.bytes_per_row) *
          (std::uint64_t(rows_per_image) * (size.depth_or_array_layers - 1) + (size.height - 1)) +
      row_bytes;
  if (layout.offset % bytes_per_texel(src.format) != 0 || layout.offset > dst.size ||
      needed > dst.size - layout.offset) {
    e.fail(fmt::format("copy_texture_to_buffer: {} bytes at offset {} do not fit buffer \"{}\" of {} bytes", needed,
                       layout.offset, dst.label, dst.size));
    return;
  }
  detail::ImageBarriers barriers;
  barriers.to_use(src, ImageUse::CopySrc);
  barriers.order_buffers();
  barriers.record(e.cmd());
  VkBufferImageCopy region{};
  region.bufferOffset = layout.offset;
  // Vulkan counts the row length in texels: 512 bytes per row at 4 bytes per texel is 128.
  region.bufferRowLength = layout.bytes_per_row / bytes_per_texel(src.format);
  region.bufferImageHeight = rows_per_image;
  region.imageSubresource = layers_of(source, size);
  region.imageOffset = {std::int32_t(source.origin.x), std::int32_t(source.origin.y), 0};
  region.imageExtent = {size.width, size.height, 1};
  vkCmdCopyImageToBuffer(e.cmd(), src.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, dst.buffer, 1, &region);
  barriers.to_home(src, ImageUse::CopySrc);
  barriers.order_buffers();
  barriers.record(e.cmd());
  detail::note_texture(*e.recorder, source.texture.impl());
  e.recorder->retain(destination.buffer.impl());
  if (any(dst.usage & BufferUsage::MapRead)) e.recorder->mappable.push_back(destination.buffer.impl());
}

Result<CommandBuffer> CommandEncoder::finish() {
  EncoderImpl& e = *impl_;
  // A pass counts as open until end is called or it is destroyed, so it must do one or the other
  // before finish.
  if (e.in_pass) e.fail("finish with a render pass still open");
  if (e.error) return std::unexpected(*e.error);
  if (auto ended = e.core->end_recorder(*e.recorder); !ended) return std::unexpected(ended.error());
  CommandBuffer buffer(std::move(e.recorder));
  // The recorder is null after the move, and this stored error keeps commands from reaching it, as
  // they test the error first. A second finish returns it too.
  e.fail("used after finish");  // later commands do nothing
  return buffer;
}

}  // namespace kgpu
