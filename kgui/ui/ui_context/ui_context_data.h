#pragma once

// UiContextData: the render-time context of one window, handed to prepare, layout, place and render (and, as
// UiContext, to the event hooks). It embeds the scoped-value store (`meta`), and records the frame: render
// layers of rows of ops over the frame's vertex arrays (render_operations.h), the hit rectangles that pointer
// targeting searches (hit_rects.h), and the frame's identity that widgets' vertex handles refer to.
//
// A frame, in order:
//   begin_frame_reset(ctx);          // row 0 alone in every layer; hit rectangles of the last frame dropped
//   ... place pass: select_row, register_hit_rect, push and pop row.clip_rects ...
//   clear_row_clip_stacks(ctx);
//   ctx.begin_render_step();          // only the viewport quad is left; a new render id
//   ... render pass: select_row, push_rect, push_bitmap, push_shadow, ...
//   ctx.encode_buffers();             // the row flushed, the arrays uploaded
//
// A widget that records into another row saves (current_layer(), current_row()), selects the other row,
// records, and selects the saved pair again.
//
// Handles returned by the pushes are good while their render id is valid (until the next render step); a
// widget rewrites its vertices between frames through refresh_vertices, which turns a stale handle into a
// request for a full render.
//
// Threads: main thread only, under the window's context lock (the view's lock); hit searches take that lock.
// A record-only context (no GPU) is complete for recording; `gpu_queue`/`gpu_colored` are set by the window's
// GPU side once it has uploaded the arrays.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kgpu/device.h"
#include "kgpu/resources.h"
#include "kgui/text/font/glyph_cache.h"
#include "kgui/text/font/native_font/shape_text.h"
#include "kgui/ui/theme/theme_color.h"
#include "kgui/ui/ui_context/render_operations.h"
#include "kgui/ui/ui_context/shadow_cache_v4.h"
#include "kgui/ui/ui_context/ui_context_meta.h"
#include "kgui/ui/ui_node/ui_node.h"
#include "kgui/ui/ui_widget/ui_layout.h"

namespace kgui {

struct UiGpu;
struct BoxStyle;
struct TextDrawTarget;

class UiContextData {
 public:
  // A context for a surface of `width` x `height` physical pixels at `scale` physical pixels per logical unit,
  // with one layer, the root Light theme and the viewport quad recorded.
  UiContextData(uint32_t width, uint32_t height, float scale);
  UiContextData(const UiContextData&) = delete;
  UiContextData& operator=(const UiContextData&) = delete;
  ~UiContextData();

  UiContextMeta meta;
  // The window's pipelines, buffers and targets; none for a context that only records (tests of the passes).
  std::unique_ptr<UiGpu> gpu;
  // Blurred shadow corners drawn for the current pixel size (shadow_cache_v4.h).
  ShadowCacheV4 shadow_cache;
  // Empties the blurred-shadow cache, whose entries were drawn for the old size.
  void reset_shadow_cache() { shadow_cache.clear(); }
  // Builds the corner of `key` on the GPU and stores it (gpu/shadow_corner.h); none for a record-only context.
  std::shared_ptr<const TextureBinding> shadow_v4(const ShadowKeyV4& key);
  // The glyphs of this window's text runs (push_text_run) with their atlases.
  GlyphCache glyph_cache;
  // Lets the glyph cache drop the glyphs that no recent frame used (GlyphCache::trim); called by the render
  // step before it advances the frame counter and by encode_buffers after the upload.
  std::function<void(uint16_t frame_counter)> trim_glyph_cache = [this](uint16_t frame) { glyph_cache.trim(frame); };
  // What the glyph cache needs of the GPU side; none for a record-only context.
  std::optional<GlyphGpu> glyph_gpu() const;
  uint32_t physical_width = 0;
  uint32_t physical_height = 0;
  RenderBuffers render_buffers;
  std::vector<RenderLayer> layers;
  RenderLayer top_layer;
  CtxRenderId render_id;
  // Where in-place vertex updates are written once the frame was uploaded; empty for a record-only context.
  kgpu::Queue gpu_queue;
  kgpu::Buffer gpu_colored;

  // Makes (layer, row) the current row, creating the layer when it is the next one and rows up to `row`.
  // A layer more than one beyond the existing ones is a broken invariant.
  void select_row(uint32_t layer, uint32_t row);
  uint32_t current_layer() const { return cur_layer_; }
  uint32_t current_row() const { return cur_row_; }
  // Layer `layer` (kTopLayer = the top layer) and one of its rows; missing ones stop the program.
  RenderLayer& layer(uint32_t layer);
  const RenderLayer& layer(uint32_t layer) const;
  RenderRow& row(uint32_t layer, uint32_t row);
  RenderRow& current() { return row(cur_layer_, cur_row_); }
  // Closes the current row's open coloured list (done before encoding).
  void flush_current_row() { current().flush(render_buffers); }
  // The end of a frame's recording: the current row flushed, the arrays uploaded to the GPU buffers (when the
  // context has a GPU), the glyph cache trimmed and the render id marked uploaded (gpu/encode_buffers.h).
  void encode_buffers();

  // The logical viewport [min(0, w), max(0, w)] x [min(0, h), max(0, h)].
  Rect viewport() const;
  // The current row's place-time clip within the viewport.
  Rect current_clip() const;

  // The render-step and frame-begin resets of the recording: arrays emptied, every row's ops, pending range and
  // GPU clip reset, current row (0, 0). Rows, their keys, clip stacks and hit rectangles stay.
  void clear_recorded();
  // The render step's start: clear_recorded, the viewport quad as textured vertices 0..3, and a new render id
  // (the old one is invalidated, so earlier handles stop writing).
  void begin_render_step();

  // GPU clips on the current row; pass back exactly what push_clip returned.
  std::pair<uint64_t, uint64_t> push_clip(Rect rect) { return current().push_clip(render_buffers, rect); }
  void restore_clip(std::pair<uint64_t, uint64_t> pushed) {
    current().restore_clip(render_buffers, pushed.first, pushed.second);
  }
  void push_custom_paint(std::shared_ptr<CustomPainter> painter);

  // Recording. Empty input records nothing and yields a handle over an empty range.
  // Triangle list of points[0, count) + origin in `border_color`; nothing when the width is not above 0.
  void push_colored_vertexs(const ThemeColor& border_color, float border_width, std::span<const Vec2> points,
                            size_t count, Vec2 origin);
  // Triangle lists stay open and merge with the next list pushed on the row.
  CtxVertexsBufId push_list_points(std::span<const Vec2> points, Vec2 offset, Color color);
  // Triangle strips; quads take the corners (x0, y0), (x0, y1), (x1, y0), (x1, y1).
  void push_vertexs(std::vector<ColorVertex> vertices);
  void push_quad(std::span<const Vec2> points, Color color);
  CtxVertexsBufId push_strip_points(std::span<const Vec2> points, Vec2 offset, Color color);
  CtxVertexsBufId push_strip_quad(const Color& color, std::span<const Vec2> points);
  // None, and nothing recorded, when the rectangle has no width or no height.
  std::optional<CtxVertexsBufId> push_rect(Rect rect, Color color);
  // Textured draws sampling `texture`: coverage in red for alpha bitmaps, RGBA for bitmaps.
  CtxBitmapsBufId push_alpha_bitmap(std::shared_ptr<const TextureBinding> texture,
                                    std::vector<TexturedVertex> vertices);
  // One vertex per (texture coordinate, position) pair, as many as the shorter span holds.
  void push_bitmap(std::shared_ptr<const TextureBinding> texture, std::span<const Vec2> tex_coords,
                   std::span<const Vec2> positions, Color color);
  // A shadow of `shapes` moved by `offset` in `color`, blurred by `blur` (logical units) within `blur_rect`.
  // Shapes are strips or lists as `strip` says. A blur that is not above 0 (or NaN) draws the shapes unblurred
  // at the offset, or nothing when the offset is zero too (the shadow would hide under its shape). Returns the
  // shape vertices' range.
  CtxVertexsBufId push_shadow(std::span<const std::span<const Vec2>> shapes, Vec2 offset, Color color, bool strip,
                              Rect blur_rect, float blur);
  // A decorated box (box_style.h): its shadow, then its fill of outline points[0, n) (a strip relative to the
  // box's top-left corner) on the current row. Nothing for no points.
  void render_box_style(const BoxStyle& style, Rect rect, std::span<const Vec2> points, size_t n);

  // Records one shaped run of text in `color` (packed, red in the low byte) on the current row: each glyph is
  // snapped to the device-pixel grid with a sub-pixel phase, culled against the band [left, left + width) and
  // the clip, drawn from the glyph cache (rasterised on a miss), and batched per texture into triangle strips,
  // one textured op per batch: alpha glyphs first, then colour glyphs over them. `x_shift` is how far the run's
  // first pen position lies left of `left`; all lengths are logical units, the run's em in device pixels.
  // Within a scrolling container (meta.in_motion) positions keep their fractions and phases are 0.
  void push_text_run(uint32_t color, const TextShapedRes& run, float x_shift, float width, float left, float baseline);
  // Where laid-out lines record their glyph runs (text_layout_flow/flow_render.h): this context's scale and
  // current clip, each run going to push_text_run. Take it after pushing the clip the text draws in.
  TextDrawTarget text_target();

  // Rewrites the colour vertices of `handle` in place between frames and asks for a redraw, under the guard of
  // render_patches.h: a node with a full render coming does nothing, a stale handle asks for a full render.
  void refresh_vertices(const UiNode& node, const CtxVertexsBufId& handle, std::span<const Vec2> points, Vec2 offset,
                        Color color);

  // Appends `rect`, clipped to the row's place-time clip, with `node` to the hit list of (layer, row); nothing
  // while hit registration is suppressed or when the clipped rectangle is empty.
  void register_hit_rect(const UiNode& node, uint32_t layer, uint32_t row, Rect rect);

  // The first hit rectangle containing (x, y), in search order (hit_rects.h), whose node's own interest meets
  // `interest`. With `after_node`, the search first passes over every rectangle up to and including the first
  // one of that node.
  UiNode hit_test(float x, float y, uint16_t interest, std::optional<NodeIdentity> after_node = {}) const;

 private:
  // Starts a range of `kind` on the current row and appends `points` + offset in `color`; returns the range.
  std::pair<uint64_t, uint64_t> append_points(PendingKind kind, std::span<const Vec2> points, Vec2 offset, Color color);
  // append_points as a strip, closed into its op; nothing for no points.
  std::pair<uint64_t, uint64_t> append_strip(std::span<const Vec2> points, Vec2 offset, Color color);
  CtxVertexsBufId colored_handle(uint64_t start, uint64_t end) const {
    return CtxVertexsBufId{{render_id, start, end}};
  }
  void push_viewport_quad();
  // The glyphs of one text run waiting for their op: a strip over one texture.
  struct GlyphBatch {
    std::vector<TexturedVertex> vertices;
    std::shared_ptr<const TextureBinding> binding;
    bool has_last = false;
    TexturedVertex last;
  };
  // Records the batch as one textured op (alpha or colour by `is_alpha`) and empties it.
  void flush_glyph_batch(GlyphBatch& batch, bool is_alpha);
  GlyphBatch glyph_batches_[2];  // alpha, colour: kept between runs for their capacity

  uint32_t cur_layer_ = 0;
  uint32_t cur_row_ = 0;
};

// Frame bookkeeping around the widget passes, with the context locked. begin_frame_reset starts a frame:
// place counter advanced, the recording cleared, every layer (then the top layer) back to row 0 alone with
// the other rows kept for reuse. clear_row_clip_stacks empties the place-time clip stacks after the place pass.
void begin_frame_reset(UiContextData& ctx);
void clear_row_clip_stacks(UiContextData& ctx);

// The window's context, as the window keeps it and event hooks see it.
class UiContext final : public UiContextData {
 public:
  using UiContextData::UiContextData;
};

}  // namespace kgui
