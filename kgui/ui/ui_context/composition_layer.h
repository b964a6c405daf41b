#pragma once

// CompisitionLayer: draws a widget subtree with an opacity and a 2-D affine transform. The subtree is rendered
// into the window's offscreen texture, the part covering the layer's area is copied into a cache texture of its
// own, and the cache is blended into the frame through a textured quad. While the subtree does not change,
// later frames draw the cache instead of recording the subtree again, and an animation that only moves or
// fades the layer rewrites four vertices in place (`refresh`).
//
//   CompisitionLayer layer;                               // owned by the widget's state
//   layer.place_area(force, placed_rect, ctx.meta);       // at place time
//   layer.opacity = 0.5f;                                 // at render time
//   layer.render_content(ctx, force, [&] { child.render(ctx); });
//   layer.opacity = 0.4f;                                 // between frames, an animation step
//   layer.refresh(node, ctx);                             // rewrites the quad, or schedules a render
//
// The record (`v`) is shared with the BeginComposition ops of recorded frames and with the frame renderer,
// which creates the cache texture on first use (gpu/layer_cache.h) and marks it valid. Each record has its own
// TinyLock; a render holds it while the content renders (a nested layer takes only its own), and the frame
// takes it at EndComposition, inner layer first, then the enclosing one.
//
// Main thread only, inside the window's render step (the context lock held).

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "kgpu/device.h"
#include "kgpu/resources.h"
#include "kgui/ui/ui_context/render_operations.h"
#include "klib/sync/locks/tiny_lock.h"

namespace kgui {

class UiContextData;
class UiContextMeta;
struct UiGpu;

// x' = a·x + c·y + tx, y' = b·x + d·y + ty.
struct Affine2 {
  float a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  Vec2 apply(Vec2 p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
  bool is_identity() const { return *this == Affine2{}; }
  friend bool operator==(const Affine2&, const Affine2&) = default;
};

// The device-pixel placement of a layer's area: where it lies in the window and the cache's size. The origin is
// signed: an area hanging off the left or top edge keeps its overhang, so the cache copy can skip it.
struct CachePlacement {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 1;
  uint32_t height = 1;
  uint32_t depth = 1;
  friend bool operator==(const CachePlacement&, const CachePlacement&) = default;
};

// The area (x0, y0, x1, y1) in device pixels of `meta`: origin rounded half away from zero (saturating, NaN
// gives 0), size rounded likewise and clamped to 0 .. u32 max, depth 1.
CachePlacement cache_placement(Rect area, const UiContextMeta& meta);

struct VertexRange {
  uint64_t start = 0;
  uint64_t end = 0;
  bool empty() const { return start >= end; }
  friend bool operator==(const VertexRange&, const VertexRange&) = default;
};

// What the frame and the layer share, under the record's lock.
struct CompositionState {
  // The cache texture and its bind group; none until the frame first copies into it.
  kgpu::Texture cache_texture;
  std::shared_ptr<const TextureBinding> cache_binding;
  // Where the cached area lies in the window, and the cache's size.
  CachePlacement placement;
  // The frame that last recorded the layer.
  std::optional<CtxRenderId> render_id;
  VertexRange range0;  // the untransformed quad
  VertexRange range1;  // the transformed quad, drawn with the opacity
  // The cache stays valid after its composition ends, so later frames may reuse it.
  bool stay_composited = true;
  bool cache_valid = false;

  bool has_cache() const { return static_cast<bool>(cache_binding); }
  // Drops the texture, the render id and the ranges; the placement stays.
  void release_cache();
};

struct CompositionRecord : klib::TinyLock<CompositionState> {};

// Four (texture coordinate, position) pairs in strip order: (0,0) top-left, (0,1) bottom-left, (1,0) top-right,
// (1,1) bottom-right, with the opacity.
struct LayerQuad {
  std::array<Vec2, 4> uv;
  std::array<Vec2, 4> pos;
  float opacity = 1;
};

class CompisitionLayer {
 public:
  // Composite at every opacity and transform; when clear, the two opacity bounds skip compositing.
  bool always_composit = true;
  uint8_t opacity_bound_reach_count = 0;
  // The cached area's logical size (whole device pixels) and its centre minus `center`.
  Vec2 area_size;
  Vec2 area_ofs;
  // The widget's size in device pixels when the area was last snapped.
  Vec2 wg_size_px;
  // The midpoint of the widget's placed rectangle.
  Vec2 center;
  float opacity = 1;
  Affine2 transform;
  std::shared_ptr<CompositionRecord> v = std::make_shared<CompositionRecord>();

  // Place time: snaps the area to device pixels when the widget's pixel size changed, places the cache, and
  // releases it when its size changes. `force` invalidates the cached pixels.
  void place_area(bool force, Rect rect, const UiContextMeta& meta);
  // From center + area_ofs - area_size / 2 to center + area_ofs + area_size / 2, each axis ordered.
  Rect area_rect() const;
  LayerQuad area_quad() const;

  // Render time, on the context's current row. The content is drawn directly (opacity 1 and the identity
  // without `always_composit`, or a cache side of 0), not at all (opacity <= 0 without `always_composit`), from
  // the cache (unforced, valid and stay-composited), or composited afresh between BeginComposition and an
  // EndComposition recorded on the row that was current at the begin.
  template <class Content>
  void render_content(UiContextData& ctx, bool force, Content&& content) {
    render_with(
        ctx, force, RenderKind::Content, [&](uint32_t) { content(); }, 0);
  }
  // The first `n` layers of a view root as the content, each drawn from row (i, 0) by `render_layer(i)`;
  // never reuses the cache. EndComposition goes on the last-drawn row of the layer current afterwards, which
  // stays selected.
  template <class RenderLayer>
  void render_layers(UiContextData& ctx, uint32_t n, RenderLayer&& render_layer) {
    render_with(
        ctx, false, RenderKind::Layers, [&](uint32_t i) { render_layer(i); }, n);
  }
  // The cache alone; the caller knows it is valid.
  void render_cached(UiContextData& ctx);

  // Counts a render that skipped compositing; every fourth releases the cache.
  void tick_opacity_bound();
  // An animation step (opacity or transform only) with the context locked: rewrites the transformed quad of the
  // last reuse in place and asks for a redraw, or schedules a render of `node` when that is not safe.
  void refresh(const UiNode& node, UiContextData& ctx);

 private:
  enum class RenderKind : uint8_t { Content, Layers, Cached };
  using ContentRef = std::move_only_function<void(uint32_t)>;
  void render_with(UiContextData& ctx, bool force, RenderKind kind, ContentRef content, uint32_t n);
  void draw_content(UiContextData& ctx, RenderKind kind, ContentRef& content, uint32_t n);
};

// Recording of composition ops on the current row.
// The quad's four vertices at their untransformed corners, the opacity in the colour slot.
VertexRange push_opacity_vertexs(UiContextData& ctx, const LayerQuad& quad);
// The same with the corners transformed by the layer's transform.
VertexRange push_composite_vertexs(UiContextData& ctx, const CompisitionLayer& layer, const LayerQuad& quad);
// The cache drawn once through the transformed quad (one OpacityTexture op); returns the quad's range.
VertexRange push_texture_op(UiContextData& ctx, std::shared_ptr<const TextureBinding> cache,
                            const CompisitionLayer& layer, const LayerQuad& quad);
void begin_composition(UiContextData& ctx, std::unique_ptr<CompositionEntry> entry);
void end_composition(UiContextData& ctx);

// Rewrites textured vertices [first, min(first + 4, end)) as push_composite_vertexs would, and, when the frame
// was uploaded, writes [first, end) to `gpu` through `queue`: a render patch (render_patches.h), so a range
// past the CPU array stops a debug build and is clamped in release.
void write_composite_vertexs(const CtxRenderId& id, const kgpu::Queue& queue, VertexRange range,
                             const CompisitionLayer& layer, const LayerQuad& quad, std::vector<TexturedVertex>& cpu,
                             const kgpu::Buffer& gpu);

}  // namespace kgui
