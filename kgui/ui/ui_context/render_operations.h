#pragma once

// The frame recording of one window: vertex arrays (RenderBuffers), render layers made of rows, and the
// operations a row replays.
//
//   RenderLayer& layer = ...;                       // rows drawn in ascending (order key, row index)
//   uint32_t overlay = layer.row_after(row, true, kOverlayOrder);
//   RenderRow& r = layer.rows[overlay];
//   r.start_range(PendingKind::ColoredStrip, buffers);  // every vertex push starts its kind's range,
//   buffers.colored.push_back(...);                      // appends its vertices,
//   r.close_range(buffers);                              // and closes it into one op (coloured lists stay open)
//
// Pending ranges: consecutive coloured triangle-list pushes on a row share one ColoredList op; the range
// stays open until anything else is recorded on the row (`flush`). Every other push closes its range at once.
// An open non-empty range of another kind when a row is flushed, or closing a kind that has no op, is a broken
// invariant of the recorder and stops the program with "internal error: entered unreachable code".
//
// Replay order: layers 0..n-1 then the top layer; rows by ascending `order`; ops in recording order. Hit
// searches walk the same structure backwards (hit_rects.h).
//
// Lifetime: layers live as long as the context; rows never move within a frame (an index names a row until
// the next frame reset, which moves rows 1.. to `spare_rows` for reuse). Arrays are emptied between frames
// but keep their capacity. Main thread only, under the window's context lock.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "kgui/ui/theme/color.h"
#include "kgui/ui/ui_context/texture_binding.h"
#include "kgui/ui/ui_node/ui_node.h"
#include "kgui/ui/ui_widget/ui_layout.h"
#include "klib/sync/locks/tiny_lock.h"

namespace kgpu {
class CommandEncoder;
class TextureView;
}  // namespace kgpu

namespace kgui {

class UiContextMeta;

struct Vec2 {
  float x = 0;
  float y = 0;
  friend bool operator==(const Vec2&, const Vec2&) = default;
};

// The layer number of the top layer, drawn after every other layer.
inline constexpr uint32_t kTopLayer = UINT32_MAX;
// The order key of overlay rows (selection handles, popups' lists): after every ordinary row of a layer.
inline constexpr uint64_t kOverlayOrder = UINT64_MAX - 1;
// A row's clip index when it has no GPU clip.
inline constexpr uint64_t kNoClip = UINT64_MAX;

// GPU vertex and uniform formats, little-endian, byte-exact.
struct ColorVertex {
  uint32_t color = 0;  // Color bytes r, g, b, a in memory order (Color::packed)
  float x = 0;
  float y = 0;
  friend bool operator==(const ColorVertex&, const ColorVertex&) = default;
};
static_assert(sizeof(ColorVertex) == 12);

struct ShapeRange {
  uint32_t start = 0;
  uint32_t end = 0;
  friend bool operator==(const ShapeRange&, const ShapeRange&) = default;
};
static_assert(sizeof(ShapeRange) == 8);

struct TexturedVertex {
  uint32_t color = 0;  // an opacity op stores an f32 opacity here
  float u = 0;
  float v = 0;
  float x = 0;
  float y = 0;
  uint32_t aux = 0;  // the atlas layer of a glyph, 0 otherwise
  friend bool operator==(const TexturedVertex&, const TexturedVertex&) = default;
};
static_assert(sizeof(TexturedVertex) == 24);

// One blur kernel: its weights are gauss[gauss_start, gauss_start + bur_r).
struct BlurMeta {
  float tex_step_x = 0;
  float tex_step_y = 0;
  uint32_t gauss_start = 0;
  uint32_t bur_r = 0;
  float bright_rectify = 0;
  uint32_t padding = 0;
};
static_assert(sizeof(BlurMeta) == 24);

struct BlurVertex {
  uint32_t meta_index = 0;
  float hx = 0;  // the horizontal pass's position
  float hy = 0;
  float vx = 0;  // the vertical pass's position
  float vy = 0;
  friend bool operator==(const BlurVertex&, const BlurVertex&) = default;
};
static_assert(sizeof(BlurVertex) == 20);

struct GradientVertex {
  float x = 0;
  float y = 0;
  uint32_t stop_offset = 0;
  uint32_t padding = 0;
};
static_assert(sizeof(GradientVertex) == 16);

// The gradient shader's uniform block, one per 256-byte dynamic-offset slot.
struct GradientUniform {
  uint32_t gradient_type = 0;  // 0 linear, 1 radial, else conic
  uint32_t stop_count = 0;
  uint32_t padding0[2] = {};
  float linear_start[2] = {};
  float linear_end[2] = {};
  float radial_center[2] = {};
  float radial_radius = 0;
  uint32_t padding1 = 0;
  float conic_center[2] = {};
  float conic_angle = 0;  // degrees
  uint32_t padding2 = 0;
  uint8_t slot_padding[192] = {};
};
static_assert(sizeof(GradientUniform) == 256);

struct GradientStop {
  float pos = 0;
  float r = 0;
  float g = 0;
  float b = 0;
  float a = 0;
};
static_assert(sizeof(GradientStop) == 20);

// What a custom painter gets: the frame's encoder, the colour target, the context's meta (for the scale) and
// the clip in logical units.
struct PaintRecord {
  kgpu::CommandEncoder* encoder = nullptr;
  const kgpu::TextureView* target = nullptr;
  const UiContextMeta* meta = nullptr;
  Rect clip;
};

// A widget's own GPU drawing, called by the frame encoder between two render passes.
class CustomPainter {
 public:
  virtual ~CustomPainter() = default;
  virtual void paint(PaintRecord& record) = 0;
};
using BoxedPainter = std::move_only_function<void(PaintRecord&)>;

// Blur parameters of one kernel: sigma and radius in logical units, `taps` weights `step` apart, and one
// device pixel of the sampled texture in texture coordinates.
struct BlurParams {
  float sigma = 0;
  float radius = 0;
  uint32_t taps = 0;
  float step = 0;
  float tex_step_x = 0;
  float tex_step_y = 0;
};

// The parameters of a shadow blurred by radius `blur` (logical units) in a window of `pixel_width` x
// `pixel_height` at `scale`; callers take the no-blur path when `blur` is not above 0 (or NaN), which gives
// zero taps here.
BlurParams shadow_blur_params(float blur, float scale, uint32_t pixel_width, uint32_t pixel_height);

// The frame's twelve arrays.
struct RenderBuffers {
  std::vector<ColorVertex> colored;
  std::vector<ShapeRange> shape_ranges;
  std::vector<std::shared_ptr<const TextureBinding>> textures;
  std::vector<TexturedVertex> textured;
  std::vector<float> gauss;
  std::vector<BlurMeta> blur_metas;
  std::vector<BlurVertex> blur_vertices;
  std::vector<Rect> clips;
  std::vector<BoxedPainter> painters;
  std::vector<GradientVertex> gradient_vertices;
  std::vector<GradientUniform> gradient_uniforms;
  std::vector<GradientStop> gradient_stops;

  // Empties every array, keeping capacity; textures and painters are released.
  void clear();

  // Appends params.taps gaussian weights and returns the kernel's record; zero taps is a broken invariant.
  BlurMeta push_gaussian(const BlurParams& params);
  // Appends a kernel and the four blur vertices of `rect` (the horizontal pass reaches params.radius further
  // up and down); returns the vertices' range.
  std::pair<uint64_t, uint64_t> push_blur_quad(const BlurParams& params, Rect rect);
};

enum class PendingKind : uint8_t {
  None = 0,
  ColoredList = 1,
  ColoredStrip = 2,
  Bitmap = 3,
  AlphaBitmap = 4,
  Blur = 5,
  ShadowShapes = 6,
  CustomPaint = 7,
  Gradient = 8,
};

enum class RenderOpKind : uint8_t {
  ColoredStrip = 0,
  ColoredList = 1,
  Bitmap = 2,
  OpacityTexture = 3,
  AlphaBitmap = 4,
  AlphaGlyphs = 5,
  RgbaGlyphs = 6,
  BackdropBlur = 7,
  Shadow = 8,
  Gradient = 9,
  SetClip = 10,
  RestoreClip = 11,
  CustomPaint = 12,
  BeginComposition = 13,
  EndComposition = 14,
};

// The widget-owned record of a composition layer; defined with composition layers.
struct CompositionRecord;
// What a BeginComposition op owns: the layer's two textured-vertex ranges and its record.
struct CompositionEntry {
  uint64_t range0_start = 0;
  uint64_t range0_end = 0;
  uint64_t range1_start = 0;
  uint64_t range1_end = 0;
  std::shared_ptr<CompositionRecord> record;
};

// One recorded operation. Fields by kind:
//   ColoredStrip, ColoredList, BackdropBlur: [start, end) of their vertex array;
//   Bitmap, OpacityTexture, AlphaBitmap, AlphaGlyphs, RgbaGlyphs: `index` = texture, [start, end) textured;
//   Gradient: `index` = uniform, [start, end) gradient vertices;
//   Shadow: `strip` flag, [start, end) of the shape range list, [blur_start, blur_end) blur vertices;
//   SetClip: start = previous clip, end = new clip; RestoreClip: start = restored, end = left;
//   CustomPaint: start = painter index; BeginComposition: `composition`.
struct RenderOp {
  RenderOpKind kind = RenderOpKind::ColoredStrip;
  uint8_t strip = 0;
  uint32_t index = 0;
  uint64_t start = 0;
  uint64_t end = 0;
  uint32_t blur_start = 0;
  uint32_t blur_end = 0;
  std::unique_ptr<CompositionEntry> composition;

  static RenderOp range(RenderOpKind kind, uint64_t start, uint64_t end, uint32_t index = 0) {
    return RenderOp{kind, 0, index, start, end};
  }
};

struct HitRect {
  Rect rect;
  UiNode node;
};

struct RenderRow {
  std::vector<RenderOp> ops;
  PendingKind pending_kind = PendingKind::None;
  uint64_t pending_start = 0;
  uint64_t clip = kNoClip;
  std::vector<Rect> clip_rects;
  std::vector<HitRect> hit_rects;
  uint64_t order_key = 0;

  RenderRow() { ops.reserve(32); }
  RenderRow(RenderRow&&) = default;
  RenderRow& operator=(RenderRow&&) = default;

  // Closes an open coloured list into its op; any other open non-empty range is a broken invariant.
  void flush(const RenderBuffers& buffers);
  // Starts a range of `kind` at the end of its array (a coloured list already open keeps growing).
  void start_range(PendingKind kind, const RenderBuffers& buffers);
  // Turns the open range into its op (appended even when empty).
  void close_range(const RenderBuffers& buffers);
  void push_op(RenderOp op, const RenderBuffers& buffers);
  // Pushes a GPU clip: `rect` within the row's current clip. Returns (previous, new) for restore_clip.
  std::pair<uint64_t, uint64_t> push_clip(RenderBuffers& buffers, Rect rect);
  void restore_clip(const RenderBuffers& buffers, uint64_t previous, uint64_t left);
  // What the render-step reset clears: ops, the pending range and the GPU clip.
  void clear_recorded();
};

struct RenderLayer {
  std::vector<RenderRow> rows;
  std::deque<RenderRow> spare_rows;
  // (order key, row index) of every row, ascending: the draw order. A sorted array rather than a tree, so a
  // steady frame allocates nothing (a layer holds a handful of rows).
  std::vector<std::pair<uint64_t, uint64_t>> order;

  // A layer with row 0 at key 0.
  RenderLayer();
  RenderLayer(RenderLayer&&) = default;
  RenderLayer& operator=(RenderLayer&&) = default;

  uint32_t push_row(uint64_t order_key);
  // Creates rows, drawn after every existing one, until `row` exists.
  void ensure_rows(uint32_t row);
  // The row drawn after `row` at key `order` when `explicit_order` and not below `row`'s key, else at `row`'s
  // key; reused when the layer has one, created otherwise.
  uint32_t row_after(uint32_t row, bool explicit_order, uint64_t order);
  // The frame-begin reset: row 0 alone at key 0, rows 1.. moved in index order to `spare_rows`. The rows'
  // order and hit rectangles are kept aside for keep_last_placement.
  void reset_rows();
  // Undoes the last reset's placement part for a layer that is not placed again this frame (a view's layer
  // drawn from its snapshot): the rows, their order and hit rectangles come back; nothing recorded does.
  void keep_last_placement();

  // The place counter of the frame that last placed the layer.
  uint16_t place_stamp = 0;

 private:
  // A spare row (the oldest) or a new one at the end of `rows`, outside the order.
  void append_row();
  struct Placement {
    std::vector<std::pair<uint64_t, uint64_t>> order;
    std::vector<std::vector<HitRect>> hit_rects;  // per row index
  };
  Placement last_placement_;
};

// Per-axis clip intersection of [a0, a1] with [b0, b1]: the overlap, or, when they are apart, the point of the
// second interval nearest the first; an empty clip is a zero-size rectangle, never an inverted one.
Rect intersect_clip(Rect a, Rect b);

// The identity of one frame's recording, shared with the handles widgets keep. Any thread may test it.
class CtxRenderId {
 public:
  // A new frame's identity: valid, not uploaded.
  CtxRenderId();
  bool valid() const { return cell_->lock()->valid; }
  bool uploaded() const { return cell_->lock()->uploaded; }
  void invalidate() const { cell_->lock()->valid = false; }
  void mark_uploaded() const { cell_->lock()->uploaded = true; }
  // The next frame's identity: this one invalidated and a new one made, or, when no handle holds this one,
  // the same record made valid and not uploaded again (no allocation).
  CtxRenderId next();
  friend bool operator==(const CtxRenderId& a, const CtxRenderId& b) { return a.cell_ == b.cell_; }

 private:
  struct Flags {
    bool valid = true;
    bool uploaded = false;
  };
  std::shared_ptr<klib::TinyLock<Flags>> cell_;
};

// A vertex range [start, end) recorded in the frame of `render_id`.
struct CtxRenderBufId {
  CtxRenderId render_id;
  uint64_t start = 0;
  uint64_t end = 0;
};
// Colour vertices.
struct CtxVertexsBufId : CtxRenderBufId {};
// Textured vertices.
struct CtxBitmapsBufId : CtxRenderBufId {};

// A shadow drawn from the corner cache: enough to rebuild its nine-slice vertices in another colour.
struct CtxShadowV4BufIdInner {
  CtxBitmapsBufId strip;
  std::optional<CtxVertexsBufId> center;
  Rect blur_rect;
  Rect center_rect;
  float tex_ratio = 0;
  float tex_used_size = 0;
};
// A shadow recorded while the content moves: not kept for in-place updates.
struct CtxShadowContentMoving {};
using CtxShadowBufId = std::variant<CtxShadowV4BufIdInner, CtxVertexsBufId, CtxShadowContentMoving>;

}  // namespace kgui
