/*
 * Records drawing as shared vertex arrays plus, per row, a list of ops that hold index ranges into
 * them. A row opens a range at the current end of an array, the caller appends, and closing the
 * range turns it into an op; ops and clip changes flush an open range first, so ops keep recording
 * order. Layers sort rows by key and recycle them between frames. Ranges and clips are plain
 * indices, so rows must be cleared whenever the buffers are.
 */
#include "kgui/ui/ui_context/render_operations.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "klib/macros/fatal.h"

namespace kgui {
namespace {

[[noreturn]] void unreachable() { klib::fatal("internal error: entered unreachable code"); }

// The length of the array whose end closes a range of `kind`.
uint64_t array_len(PendingKind kind, const RenderBuffers& b) {
  switch (kind) {
    case PendingKind::ColoredList:
    case PendingKind::ColoredStrip:
    case PendingKind::ShadowShapes: return b.colored.size();
    case PendingKind::Bitmap:
    case PendingKind::AlphaBitmap: return b.textured.size();
    case PendingKind::Blur: return b.blur_vertices.size();
    case PendingKind::CustomPaint: return b.painters.size();
    case PendingKind::Gradient: return b.gradient_vertices.size();
    case PendingKind::None: break;
  }
  return 0;
}

// One axis of intersect_clip.
std::pair<float, float> clip_axis(float a0, float a1, float b0, float b1) {
  // With a = [60, 90] and b = [10, 50] this gives {50, 50}; the max/min below would give the
  // inverted {60, 50}.
  if (a0 > b1) return {b1, b1};
  if (a1 < b0) return {b0, b0};
  return {std::max(a0, b0), std::min(a1, b1)};
}

}  // namespace

// The argument order matters: an empty result collapses onto an edge of `b`, so push_clip passes
// the current clip second.
Rect intersect_clip(Rect a, Rect b) {
  auto [x0, x1] = clip_axis(a.left, a.right, b.left, b.right);
  auto [y0, y1] = clip_axis(a.top, a.bottom, b.top, b.bottom);
  return Rect{x0, y0, x1, y1};
}

BlurParams shadow_blur_params(float blur, float scale, uint32_t pixel_width, uint32_t pixel_height) {
  BlurParams p;
  // Any positive blur gives a sigma above 0.5, which keeps push_gaussian's divisions by sigma away
  // from zero.
  p.sigma = blur > 0 ? blur * 0.57735f + 0.5f : 0;
  // Saturating float -> u32: negative and NaN give 0.
  float taps = std::ceil(blur * scale);
  // Negated so that NaN lands here too; converting NaN or an out-of-range float to an integer is
  // undefined.
  if (!(taps > 0)) {
    p.taps = 0;
  } else if (taps >= 4294967296.0f) {
    p.taps = std::numeric_limits<uint32_t>::max();
  } else {
    p.taps = static_cast<uint32_t>(taps);
  }
  // Taken from the rounded-up taps, not from `blur`: blur 1.2 at scale 2 gives 3 taps and radius
  // 1.5.
  p.radius = static_cast<float>(p.taps) / scale;
  p.step = 1 / scale;
  p.tex_step_x = 1.0f / static_cast<float>(pixel_width);
  p.tex_step_y = 1.0f / static_cast<float>(pixel_height);
  return p;
}

void RenderBuffers::clear() {
  colored.clear();
  shape_ranges.clear();
  textures.clear();
  textured.clear();
  gauss.clear();
  blur_metas.clear();
  blur_vertices.clear();
  clips.clear();
  painters.clear();
  gradient_vertices.clear();
  gradient_uniforms.clear();
  gradient_stops.clear();
}

BlurMeta RenderBuffers::push_gaussian(const BlurParams& params) {
  if (params.taps == 0) klib::fatal("index out of bounds: the len is 0 but the index is 0");
  // 2.5066283 = sqrt(2 pi): the normal density's factor.
  const float c = 1.0f / (2.5066283f * params.sigma);
  // All kernels share `gauss`, so the record must carry this kernel's offset.
  const size_t start = gauss.size();
  float sum = 0;
  // Only the centre and one side are stored. Sigma 1, step 1 and 3 taps give about 0.399, 0.242
  // and 0.054; the two-sided total is 2 * 0.695 - 0.399 = 0.991, so the returned correction is
  // about 1.009.
  for (uint32_t i = 0; i < params.taps; ++i) {
    float d = static_cast<float>(i) * params.step;
    float w = std::exp(-(d * d) / (2 * params.sigma * params.sigma)) * c;
    gauss.push_back(w);
    sum += w;
  }
  // The shader applies weight 0 once and every other weight on both sides.
  return BlurMeta{params.tex_step_x,
                  params.tex_step_y,
                  static_cast<uint32_t>(start),
                  params.taps,
                  1.0f / (2 * sum - gauss[start]),
                  0};
}

std::pair<uint64_t, uint64_t> RenderBuffers::push_blur_quad(const BlurParams& params, Rect rect) {
  // Read before the push, so it is the index of the record about to be added.
  const auto index = static_cast<uint32_t>(blur_metas.size());
  blur_metas.push_back(push_gaussian(params));
  const uint64_t start = blur_vertices.size();
  const float r = params.radius;
  // The horizontal pass also covers the rows that the vertical pass samples.
  blur_vertices.push_back(BlurVertex{index, rect.left, rect.top - r, rect.left, rect.top});
  blur_vertices.push_back(BlurVertex{index, rect.left, rect.bottom + r, rect.left, rect.bottom});
  blur_vertices.push_back(BlurVertex{index, rect.right, rect.top - r, rect.right, rect.top});
  blur_vertices.push_back(BlurVertex{index, rect.right, rect.bottom + r, rect.right, rect.bottom});
  return {start, start + 4};
}

void RenderRow::flush(const RenderBuffers& buffers) {
  if (pending_kind == PendingKind::None) return;
  // The state is reset before the length test, so a range that received no vertices is dropped
  // without an op.
  const PendingKind kind = std::exchange(pending_kind, PendingKind::None);
  const uint64_t start = std::exchange(pending_start, 0);
  const uint64_t len = array_len(kind, buffers);
  if (len <= start) return;
  if (kind != PendingKind::ColoredList) unreachable();
  ops.push_back(RenderOp::range(RenderOpKind::ColoredList, start, len));
}

void RenderRow::start_range(PendingKind kind, const RenderBuffers& buffers) {
  if (pending_kind == kind) return;
  if (pending_kind != PendingKind::None) {
    const uint64_t len = array_len(pending_kind, buffers);
    if (len > pending_start) {
      if (pending_kind != PendingKind::ColoredList) unreachable();
      ops.push_back(RenderOp::range(RenderOpKind::ColoredList, pending_start, len));
    }
  }
  pending_kind = kind;
  // Measured in the new kind's own array: after a list over coloured vertices 6 to 9, a bitmap may
  // start at textured vertex 4.
  pending_start = array_len(kind, buffers);
}

void RenderRow::close_range(const RenderBuffers& buffers) {
  RenderOpKind op;
  uint32_t texture = 0;
  switch (pending_kind) {
    case PendingKind::ColoredList: op = RenderOpKind::ColoredList; break;
    case PendingKind::ColoredStrip: op = RenderOpKind::ColoredStrip; break;
    case PendingKind::Bitmap:
      op = RenderOpKind::Bitmap;
      // The op uses the newest texture, so the caller must append its binding before closing the
      // range.
      texture = static_cast<uint32_t>(buffers.textures.size() - 1);
      break;
    case PendingKind::AlphaBitmap:
      op = RenderOpKind::AlphaBitmap;
      texture = static_cast<uint32_t>(buffers.textures.size() - 1);
      break;
    default: unreachable();
  }
  const uint64_t len = array_len(pending_kind, buffers);
  ops.push_back(RenderOp::range(op, pending_start, len, texture));
  pending_start = len;
  pending_kind = PendingKind::None;
}

void RenderRow::push_op(RenderOp op, const RenderBuffers& buffers) {
  // Without this, an open list recorded earlier would be replayed after `op` and drawn over it.
  flush(buffers);
  ops.push_back(std::move(op));
}

std::pair<uint64_t, uint64_t> RenderRow::push_clip(RenderBuffers& buffers, Rect rect) {
  flush(buffers);
  const uint64_t previous = clip;
  // kNoClip is the largest uint64_t, so it fails the bounds test and `rect` is taken whole.
  Rect next = previous < buffers.clips.size() ? intersect_clip(rect, buffers.clips[previous]) : rect;
  buffers.clips.push_back(next);
  clip = buffers.clips.size() - 1;
  ops.push_back(RenderOp::range(RenderOpKind::SetClip, previous, clip));
  return {previous, clip};
}

void RenderRow::restore_clip(const RenderBuffers& buffers, uint64_t previous, uint64_t left) {
  flush(buffers);
  // The index is taken as passed, so nested clips must be restored innermost first.
  clip = previous;
  ops.push_back(RenderOp::range(RenderOpKind::RestoreClip, previous, left));
}

void RenderRow::clear_recorded() {
  ops.clear();
  pending_kind = PendingKind::None;
  pending_start = 0;
  // The index would otherwise name an unrelated clip once the clip array is refilled.
  clip = kNoClip;
}

RenderLayer::RenderLayer() {
  rows.emplace_back();
  order.emplace_back(0, 0);
}

void RenderLayer::append_row() {
  if (spare_rows.empty()) {
    rows.emplace_back();
  } else {
    // Taking the oldest spare gives a row index the storage it had before the reset. The caller
    // must set the key and the order entry.
    rows.push_back(std::move(spare_rows.front()));
    spare_rows.pop_front();
  }
}

uint32_t RenderLayer::push_row(uint64_t order_key) {
  const auto index = static_cast<uint32_t>(rows.size());
  // This may reallocate `rows`: references to rows taken earlier can dangle, while indices stay
  // good.
  append_row();
  rows.back().order_key = order_key;
  // The new index is the highest so far, so the entry sorts after existing rows of the same key
  // and before any higher key.
  const std::pair<uint64_t, uint64_t> entry{order_key, index};
  order.insert(std::lower_bound(order.begin(), order.end(), entry), entry);
  return index;
}

void RenderLayer::ensure_rows(uint32_t row) {
  while (rows.size() <= row) push_row(order.empty() ? 0 : order.back().first);
}

uint32_t RenderLayer::row_after(uint32_t row, bool explicit_order, uint64_t order_key) {
  const uint64_t base = row < rows.size() ? rows[row].order_key : 0;
  // A subtree is never drawn before the row of the widget that records it.
  const uint64_t eff = explicit_order && order_key >= base ? order_key : base;
  // Searching from row + 1 skips `row` itself and lower indices. With row 1 at the overlay key, a
  // call from row 0 finds row 1, but a call from row 1 finds nothing and creates another row.
  auto it = std::lower_bound(order.begin(), order.end(), std::pair{eff, uint64_t{row} + 1});
  if (it != order.end() && it->first == eff) return static_cast<uint32_t>(it->second);
  return push_row(eff);
}

void RenderLayer::reset_rows() {
  // Swapped aside rather than copied: a steady frame allocates nothing.
  last_placement_.order.swap(order);
  order.clear();
  order.emplace_back(0, 0);
  last_placement_.hit_rects.resize(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    RenderRow& r = rows[i];
    r.clear_recorded();
    last_placement_.hit_rects[i].swap(r.hit_rects);
    // After the swap the row holds the rectangles of the placement before last, which must not be
    // hit again.
    r.hit_rects.clear();
    r.order_key = 0;
  }
  // Spares left unused since the last reset are destroyed, so the pool follows the previous
  // frame's row count.
  spare_rows.clear();
  for (size_t i = 1; i < rows.size(); ++i) spare_rows.push_back(std::move(rows[i]));
  rows.resize(1);
}

void RenderLayer::keep_last_placement() {
  Placement& last = last_placement_;
  while (rows.size() < last.hit_rects.size()) append_row();
  // This swaps rather than copies, so call it once per reset: a second call would bring the reset
  // order back.
  order.swap(last.order);
  for (size_t i = 0; i < last.hit_rects.size(); ++i) rows[i].hit_rects.swap(last.hit_rects[i]);
  for (const auto& [key, index] : order) {
    // reset_rows zeroed the keys, and row_after reads them from the rows rather than from `order`.
    if (index < rows.size()) rows[index].order_key = key;
  }
}

CtxRenderId::CtxRenderId() : cell_(std::make_shared<klib::TinyLock<Flags>>()) {}

CtxRenderId CtxRenderId::next() {
  // Handles are made on the main thread from the context's copy: with no other holder none can appear now.
  if (cell_.use_count() == 1) {
    *cell_->lock() = Flags{};
    return *this;
  }
  // Some handle still shares this record, so it must stay invalid for good; reusing it would make
  // old ranges look current.
  invalidate();
  return CtxRenderId();
}

}  // namespace kgui
