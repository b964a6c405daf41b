#include "kgui/ui/ui_context/gpu/render_frame_to_gpu.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kgui/ui/ui_context/gpu/layer_cache.h"
#include "kgui/ui/ui_context/gpu/ui_pipelines.h"
#include "kgui/ui/ui_context/ui_context_data.h"
#include "klib/macros/fatal.h"
#include "klib/macros/logger.h"

namespace kgui {
namespace {

constexpr const char* kLogTarget = "kgui::ui::ui_context";

// Truncates towards zero; negative values and NaN become 0, values beyond u32 saturate.
uint32_t conv(float v) {
  if (!(v > 0)) return 0;
  if (v > 4294967040.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

[[noreturn]] void index_out_of_bounds(size_t len, uint64_t index) {
  klib::fatal(fmt::format("index out of bounds: the len is {} but the index is {}", len, index));
}

// The views a frame draws into.
struct FrameViews {
  kgpu::TextureView render, msaa, opacity, blur, shadow;
};

// The frame's state while its ops are drawn: the current pass on the main target (the window's, or inside a
// composition the offscreen one), the current clip and the composition stack.
class FrameDraw {
 public:
  FrameDraw(UiContextData& ctx, UiGpu& gpu, kgpu::CommandEncoder& encoder, const FrameViews& views)
      : ctx_(ctx), gpu_(gpu), encoder_(encoder), views_(views) {}

  // The frame's first pass: the window target cleared to `clear`, no clip. It begins with the first op that
  // needs it, so that a custom paint that comes first finds the target cleared but not resolved (below).
  void begin(kgpu::Color clear) {
    clip_ = kNoClip;
    first_clear_ = clear;
  }
  // Ends the last pass; compositions still open are dropped undrawn.
  void finish() {
    end_pass();
    stack_.clear();
  }

  void draw_row(const RenderRow& row) {
    // Every row starts without a clip; the scissor in force stays until the row sets one.
    for (const RenderOp& op : row.ops) draw(op);
  }

 private:
  struct Stacked {
    std::shared_ptr<CompositionRecord> record;
    VertexRange range0, range1;
  };

  kgpu::RenderPass& pass() {
    if (first_clear_) restart(kgpu::LoadOp::Clear, *std::exchange(first_clear_, std::nullopt));
    return *pass_;
  }

  void end_pass() {
    if (first_clear_) pass();
    if (pass_) pass_->end();
    pass_.reset();
  }

  // The target the ops draw into: the multisampled texture resolving into the render texture, or inside a
  // composition into the opacity texture; without multisampling the single-sampled texture alone.
  kgpu::RenderPassColorAttachment main_attachment(kgpu::LoadOp load, kgpu::Color clear = {}) const {
    const kgpu::TextureView& single = stack_.empty() ? views_.render : views_.opacity;
    return {.view = views_.msaa ? views_.msaa : single,
            .resolve_target = views_.msaa ? single : kgpu::TextureView{},
            .load_op = load,
            .store_op = kgpu::StoreOp::Store,
            .clear_value = clear};
  }

  void begin_pass(const kgpu::RenderPassColorAttachment& attachment) {
    end_pass();
    pass_.emplace(encoder_.begin_render_pass({.color_attachments = {attachment}}));
    pass_->set_bind_group(0, gpu_.ui_meta_bind_group);
  }

  // A new pass on the main target, scissored by the current clip.
  void restart(kgpu::LoadOp load, kgpu::Color clear = {}) {
    begin_pass(main_attachment(load, clear));
    set_clip(clip_);
  }

  // The scissor is kept within the target: one leaving it would cost the whole frame, and every retry after.
  // Before the first pass has begun, the clip is only kept: the pass sets it when it begins.
  void set_clip(uint64_t clip) {
    clip_ = clip;
    if (!pass_) return;
    const std::array<uint32_t, 2>& size = ctx_.meta.px_size;
    const Scissor s = scissor_of_clip(ctx_.render_buffers, clip, ctx_.meta.scale, size);
    const uint32_t x = std::min(s.x, size[0]);
    const uint32_t y = std::min(s.y, size[1]);
    pass().set_scissor_rect(x, y, std::min(s.width, size[0] - x), std::min(s.height, size[1] - y));
  }

  void draw(const RenderOp& op) {
    const RenderBuffers& b = ctx_.render_buffers;
    switch (op.kind) {
      case RenderOpKind::ColoredStrip: return colored(op, gpu_.triangle_strip);
      case RenderOpKind::ColoredList: return colored(op, gpu_.triangle_list);
      case RenderOpKind::Bitmap: return textured(op, gpu_.bitmap);
      case RenderOpKind::OpacityTexture: return textured(op, gpu_.opacity);
      case RenderOpKind::AlphaBitmap: return textured(op, gpu_.alpha_bitmap);
      case RenderOpKind::AlphaGlyphs: return textured(op, gpu_.glyph_alpha_array);
      case RenderOpKind::RgbaGlyphs: return textured(op, gpu_.glyph_rgba_array);
      case RenderOpKind::Gradient: {
        if (op.index >= b.gradient_uniforms.size()) index_out_of_bounds(b.gradient_uniforms.size(), op.index);
        const auto first = static_cast<uint32_t>(op.start);
        const auto end = static_cast<uint32_t>(op.end);
        if (first >= end) return;
        if (end > b.gradient_vertices.size()) index_out_of_bounds(b.gradient_vertices.size(), end - 1);
        const uint32_t offset = gradient_dynamic_offset(op.index);
        pass().set_bind_group(0, gpu_.ui_meta_bind_group);
        pass().set_bind_group(1, gpu_.targets.gradient_bind_group, std::span(&offset, 1));
        pass().set_pipeline(gpu_.targets.gradient_pipeline);
        pass().set_vertex_buffer(0, gpu_.targets.gradient_vertices.buffer);
        pass().draw(end - first, 1, first);
        return;
      }
      case RenderOpKind::SetClip: return set_clip(op.end);
      case RenderOpKind::RestoreClip: return set_clip(op.start);
      case RenderOpKind::BackdropBlur: return backdrop_blur(op);
      case RenderOpKind::Shadow: return shadow(op);
      case RenderOpKind::CustomPaint: return custom_paint(op);
      case RenderOpKind::BeginComposition: return begin_composition(op);
      case RenderOpKind::EndComposition: return end_composition();
    }
  }

  // Draws [start, end) of `buffer`, `stride` bytes a vertex, in slices a u32 vertex count can hold.
  void draw_range(const kgpu::Buffer& buffer, uint64_t stride, uint64_t start, uint64_t end, size_t len) {
    if (start >= end) return;
    if (end > len) index_out_of_bounds(len, end - 1);
    while (start < end) {
      const uint64_t n = std::min<uint64_t>(end - start, std::numeric_limits<uint32_t>::max());
      pass().set_vertex_buffer(0, buffer, start * stride, n * stride);
      pass().draw(static_cast<uint32_t>(n));
      start += n;
    }
  }

  void colored(const RenderOp& op, const kgpu::RenderPipeline& pipeline) {
    if (op.start >= op.end) return;
    pass().set_pipeline(pipeline);
    draw_range(gpu_.vertices.buffer, sizeof(ColorVertex), op.start, op.end, ctx_.render_buffers.colored.size());
  }

  void textured(const RenderOp& op, const kgpu::RenderPipeline& pipeline) {
    const auto& textures = ctx_.render_buffers.textures;
    if (op.index >= textures.size()) index_out_of_bounds(textures.size(), op.index);
    if (op.start >= op.end) return;
    pass().set_bind_group(1, textures[op.index]->bind_group);
    pass().set_pipeline(pipeline);
    draw_range(gpu_.bitmap_vertices.buffer, sizeof(TexturedVertex), op.start, op.end,
               ctx_.render_buffers.textured.size());
  }

  void blur_range(const kgpu::RenderPipeline& pipeline, uint64_t start, uint64_t end) {
    pass().set_pipeline(pipeline);
    draw_range(gpu_.blur_vertices.buffer, sizeof(BlurVertex), start, end, ctx_.render_buffers.blur_vertices.size());
  }

  // The window content as resolved so far, blurred across into the blur texture, then down into the main
  // target inside the blur quads, replacing what was there.
  void backdrop_blur(const RenderOp& op) {
    const SizeTargets& t = gpu_.targets;
    begin_pass({.view = views_.msaa ? views_.msaa : views_.blur,
                .resolve_target = views_.msaa ? views_.blur : kgpu::TextureView{},
                .load_op = kgpu::LoadOp::Load});
    pass().set_bind_group(1, t.blur_x_bind_group);
    blur_range(t.blur_x_pipeline, op.start, op.end);
    restart(kgpu::LoadOp::Load);
    pass().set_bind_group(1, t.blur_y_bind_group);
    blur_range(t.blur_y_pipeline, op.start, op.end);
  }

  // The shapes into the shadow texture, blurred across into the blur texture, then down onto the main target
  // with premultiplied blending.
  void shadow(const RenderOp& op) {
    const SizeTargets& t = gpu_.targets;
    const RenderBuffers& b = ctx_.render_buffers;
    if (op.start > op.end || op.end > b.shape_ranges.size()) {
      klib::fatal(
          fmt::format("shadow shape ranges {}..{} out of a list of {}", op.start, op.end, b.shape_ranges.size()));
    }
    begin_pass({.view = views_.shadow, .load_op = kgpu::LoadOp::Clear, .clear_value = {0, 0, 0, 0}});
    const kgpu::RenderPipeline& shapes = op.strip == 1 ? gpu_.triangle_strip_no_msaa : gpu_.triangle_list_no_msaa;
    for (uint64_t i = op.start; i < op.end; ++i) {
      const ShapeRange r = b.shape_ranges[i];
      if (r.end <= r.start) continue;
      pass().set_pipeline(shapes);
      draw_range(gpu_.vertices.buffer, sizeof(ColorVertex), r.start, r.end, b.colored.size());
    }
    const bool blurred = op.blur_start < op.blur_end;
    begin_pass({.view = views_.blur, .load_op = kgpu::LoadOp::Clear, .clear_value = {0, 0, 0, 0}});
    pass().set_bind_group(1, t.blur_shadow_x_bind_group);
    if (blurred) blur_range(t.blur_x_no_msaa_pipeline, op.blur_start, op.blur_end);
    restart(kgpu::LoadOp::Load);
    pass().set_bind_group(1, t.blur_y_bind_group);
    if (blurred) blur_range(t.blur_shadow_y_pipeline, op.blur_start, op.blur_end);
  }

  // The painter encodes passes of its own between two of ours, with the current clip or the whole viewport.
  void custom_paint(const RenderOp& op) {
    auto& painters = ctx_.render_buffers.painters;
    if (op.start >= painters.size()) index_out_of_bounds(painters.size(), op.start);
    if (first_clear_) {
      // Nothing drawn yet: the painter draws over the cleared target, and the pass after it resolves the whole
      // window anyway. Resolving the clear colour alone first would cost a pass over the whole window.
      kgpu::RenderPassColorAttachment cleared = main_attachment(kgpu::LoadOp::Clear, *first_clear_);
      cleared.resolve_target = {};
      first_clear_.reset();
      begin_pass(cleared);
    }
    end_pass();
    const UiContextMeta& meta = ctx_.meta;
    Rect clip;
    if (clip_ < ctx_.render_buffers.clips.size()) {
      clip = ctx_.render_buffers.clips[clip_];
    } else {
      const float vw = meta.viewport_width, vh = meta.viewport_height;
      clip = {std::min(0.0f, vw), meta.view_offset_y + std::min(0.0f, vh), std::max(0.0f, vw),
              meta.view_offset_y + std::max(0.0f, vh)};
    }
    const kgpu::TextureView target = main_attachment(kgpu::LoadOp::Load).view;
    PaintRecord record{&encoder_, &target, &meta, clip};
    painters[op.start](record);
    restart(kgpu::LoadOp::Load);
  }

  // `which` 0: the saved outer content, premultiplied; 1: the subtree with its opacity.
  void draw_layer_cache(const Stacked& entry, int which, CompositionState& state) {
    const TextureBinding* cache = layer_cache(gpu_, state);
    if (cache == nullptr) return;
    const VertexRange r = which == 0 ? entry.range0 : entry.range1;
    pass().set_bind_group(1, cache->bind_group);
    pass().set_pipeline(which == 1 ? gpu_.opacity : gpu_.bitmap_pm);
    draw_range(gpu_.bitmap_vertices.buffer, sizeof(TexturedVertex), r.start, r.end,
               ctx_.render_buffers.textured.size());
  }

  void begin_composition(const RenderOp& op) {
    end_pass();
    if (!stack_.empty()) {
      // The enclosing composition's content so far survives the clear below in its cache.
      auto outer = stack_.back().record->lock();
      copy_into_layer_cache(encoder_, gpu_, gpu_.targets.opacity_texture, *outer);
    }
    const CompositionEntry& e = *op.composition;
    stack_.push_back({e.record, {e.range0_start, e.range0_end}, {e.range1_start, e.range1_end}});
    restart(kgpu::LoadOp::Clear, {0, 0, 0, 0});
  }

  void end_composition() {
    end_pass();
    if (!stack_.empty()) {
      Stacked popped = std::move(stack_.back());
      stack_.pop_back();
      auto inner = popped.record->lock();
      if (inner->stay_composited || !stack_.empty()) inner->cache_valid = true;
      copy_into_layer_cache(encoder_, gpu_, gpu_.targets.opacity_texture, *inner);
      // Still on the offscreen target: the stack is popped, so name it directly.
      begin_pass({.view = views_.msaa ? views_.msaa : views_.opacity,
                  .resolve_target = views_.msaa ? views_.opacity : kgpu::TextureView{},
                  .load_op = kgpu::LoadOp::Clear,
                  .clear_value = {0, 0, 0, 0}});
      set_clip(clip_);
      if (stack_.empty()) {
        // The window content from before the composition back into the multisampled texture, then the
        // subtree blended over it with its opacity.
        pass().set_bind_group(1, gpu_.targets.texture_bind_group_nearest);
        pass().set_scissor_rect(0, 0, ctx_.meta.px_size[0], ctx_.meta.px_size[1]);
        pass().set_pipeline(gpu_.bitmap_replace);
        draw_range(gpu_.bitmap_vertices.buffer, sizeof(TexturedVertex), 0, 4, ctx_.render_buffers.textured.size());
        restart(kgpu::LoadOp::Load);
        draw_layer_cache(popped, 1, *inner);
      } else {
        // Nested: the outer content saved at the inner begin, then the inner subtree with its opacity.
        auto outer = stack_.back().record->lock();
        draw_layer_cache(stack_.back(), 0, *outer);
        draw_layer_cache(popped, 1, *inner);
      }
      end_pass();
    }
    restart(kgpu::LoadOp::Load);
  }

  UiContextData& ctx_;
  UiGpu& gpu_;
  kgpu::CommandEncoder& encoder_;
  const FrameViews& views_;
  std::optional<kgpu::RenderPass> pass_;
  // The first pass's clear colour until that pass begins.
  std::optional<kgpu::Color> first_clear_;
  uint64_t clip_ = kNoClip;
  std::vector<Stacked> stack_;
};

// The render texture into the frame's texture: a plain copy when the formats match, else a drawn copy that
// converts (and, for an sRGB target, decodes first so the target's encoding gives the stored values back).
kgpu::Result<void> copy_to_frame(kgpu::CommandEncoder& encoder, const UiGpu& gpu, const kgpu::Texture& frame,
                                 std::array<uint32_t, 2> size) {
  const kgpu::Texture& render = gpu.targets.render_texture;
  if (frame.format() == render.format()) {
    // A surface rebuilt at the window's new size before the resize reached the context differs from the
    // targets until then: copy what both hold rather than lose the frame to a copy out of range.
    const uint32_t w = std::min({size[0], frame.width(), render.width()});
    const uint32_t h = std::min({size[1], frame.height(), render.height()});
    encoder.copy_texture_to_texture({render, {0, 0, 0}}, {frame, {0, 0, 0}}, {w, h, 1});
    return {};
  }
  GpuSteps steps;
  kgpu::Sampler sampler = steps.take(gpu.device.create_sampler({.label = "frame cp sampler"}));
  kgpu::TextureView source = steps.view(render);
  kgpu::BindGroup group = steps.take(gpu.device.create_bind_group(
      {.label = "frame cp bindgroup", .layout = gpu.frame_cp_layout, .entries = {{0, source}, {1, sampler}}}));
  kgpu::TextureView target = steps.view(frame);
  if (steps.failed()) return std::unexpected(*steps.error);
  kgpu::RenderPass pass = encoder.begin_render_pass(
      {.color_attachments = {{.view = target, .load_op = kgpu::LoadOp::Clear, .clear_value = {0, 0, 0, 0}}}});
  pass.set_pipeline(kgpu::is_srgb(frame.format()) ? gpu.frame_copy_srgb : gpu.frame_copy);
  pass.set_vertex_buffer(0, gpu.view_vertices, 0, 64);
  pass.set_bind_group(0, group);
  pass.draw(4);
  return {};
}

}  // namespace

Scissor scissor_of_clip(const RenderBuffers& buffers, uint64_t clip, float scale, std::array<uint32_t, 2> px_size) {
  if (clip >= buffers.clips.size()) return {0, 0, px_size[0], px_size[1]};
  const Rect& r = buffers.clips[clip];
  const float l = r.left * scale, t = r.top * scale, rr = r.right * scale, bb = r.bottom * scale;
  if (!(rr > l && bb > t)) return {0, 0, 1, 1};
  return {conv(l), conv(t), conv(rr - l), conv(bb - t)};
}

bool render_frame_to_gpu(UiContextData& ctx, FrameTarget& target) {
  if (ctx.gpu == nullptr) klib::fatal("render_frame_to_gpu: the context has no GPU side");
  UiGpu& gpu = *ctx.gpu;
  auto skip = [&] {
    target.retry()();
    return false;
  };
  // The recording was laid out for the old size; the resize asks for a new frame, and so does the retry.
  if (ctx.meta.resized) return skip();

  if (auto polled = gpu.device.poll(kgpu::PollMode::Poll); !polled) {
    KLOG_ERROR(kLogTarget, "Failed to pull gpu device: {}", polled.error().message);
  }
  if (const uint32_t in_flight = gpu.frames_in_flight->load(); in_flight >= kMaxFramesInFlight) {
    KLOG_ERROR(kLogTarget, "Delay render queue full: {}", in_flight);
    // The frame comes back when one in flight completes; the delayed retry is the poll that sees it complete
    // when no other frame polls the device.
    gpu.retry_on_completion->store(true);
    return skip();
  }

  auto acquired = target.acquire();
  if (!acquired) {
    if (acquired.error().kind == kgpu::ErrorKind::SurfaceLost) {
      KLOG_ERROR(kLogTarget, "Surface lost");
    } else if (acquired.error().kind == kgpu::ErrorKind::Validation) {
      KLOG_ERROR(kLogTarget, "Surface validation error");
    }
    return skip();
  }
  // A suboptimal texture is dropped (discarded); the target is rebuilt at the window's size for the retry.
  if (acquired->suboptimal || ctx.meta.resized) return skip();

  const UiTheme& theme = ctx.meta.get<UiTheme>();
  GpuSteps steps;
  const SizeTargets& t = gpu.targets;
  const FrameViews views{steps.view(t.render_texture),
                         t.msaa_texture ? steps.view(t.msaa_texture) : kgpu::TextureView{},
                         steps.view(t.opacity_texture), steps.view(t.blur_texture), steps.view(t.shadow_texture)};
  auto created = gpu.device.create_command_encoder({.label = "render"});
  if (steps.failed() || !created) {
    KLOG_ERROR(kLogTarget, "Failed to begin the frame: {}",
               steps.failed() ? steps.error->message : created.error().message);
    return skip();
  }
  kgpu::CommandEncoder& encoder = *created;

  const Color bg = theme.base_color.bg;
  {
    FrameDraw draw(ctx, gpu, encoder, views);
    draw.begin({bg.r / 255.0, bg.g / 255.0, bg.b / 255.0, 220 / 255.0});
    auto draw_layer = [&](const RenderLayer& layer) {
      for (const auto& [key, index] : layer.order) {
        if (index >= layer.rows.size()) index_out_of_bounds(layer.rows.size(), index);
        draw.draw_row(layer.rows[index]);
      }
    };
    for (const RenderLayer& layer : ctx.layers) draw_layer(layer);
    draw_layer(ctx.top_layer);
    draw.finish();
  }

  if (auto copied = copy_to_frame(encoder, gpu, acquired->texture, ctx.meta.px_size); !copied) {
    KLOG_ERROR(kLogTarget, "Failed to copy the frame: {}", copied.error().message);
    return skip();
  }
  auto finished = encoder.finish();
  if (!finished) {
    KLOG_ERROR(kLogTarget, "Failed to encode the frame: {}", finished.error().message);
    return skip();
  }
  gpu.frames_in_flight->fetch_add(1);
  if (auto submitted = gpu.queue.submit(std::move(*finished)); !submitted) {
    gpu.frames_in_flight->fetch_sub(1);
    KLOG_ERROR(kLogTarget, "Failed to submit the frame: {}", submitted.error().message);
    return skip();
  }
  gpu.queue.on_submitted_work_done(
      [in_flight = gpu.frames_in_flight, retry_pending = gpu.retry_on_completion, retry = target.retry()] {
        in_flight->fetch_sub(1);
        if (retry_pending->exchange(false)) retry();
      });
  acquired->present();
  return true;
}

}  // namespace kgui
