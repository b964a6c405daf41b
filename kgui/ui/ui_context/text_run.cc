// UiContextData::push_text_run: shaped text into textured glyph ops.

#include <algorithm>
#include <cmath>

#include "kgui/text/text_layout_flow/flow_render.h"
#include "kgui/ui/ui_context/ui_context_data.h"
#include "klib/macros/fatal.h"

namespace kgui {
namespace {

// Glyph ids above this are characters the shaper drew as nothing (white space, default-ignorables).
constexpr uint32_t kLastDrawnGlyph = 0x7FFFFFFE;
// Glyphs within this many device pixels of the band's edges count as outside it.
constexpr float kBandSlack = 0.001f;

// Whether [a, b) and [c, d) overlap; an empty interval overlaps where it lies within the other.
bool overlaps(float a, float b, float c, float d) {
  // An empty interval at the left edge c would fail the last test, since c < b is false when b
  // equals c. It therefore gets its own check, with the left end included.
  if (a == b) return c <= a && a < d;
  if (c == d) return a <= c && c < b;
  return a < d && c < b;
}

// Cuts the fraction of v into n steps and returns the step's index: 10.6 with n = 4 gives
// floor(2.4) = 2. The clamp keeps large results within the range of the cast.
uint8_t phase_of(float v, uint8_t n) {
  return static_cast<uint8_t>(std::clamp(std::floor((v - std::floor(v)) * n), 0.0f, 255.0f));
}

}  // namespace

// Places glyphs in device pixels and divides by the scale only for the final quads. Each glyph is
// culled by its advance, found in the cache or rasterised, culled again by its bitmap, and added
// to the batch for its format. Colour glyphs therefore do not break a strip of alpha ones.
void UiContextData::push_text_run(uint32_t color, const TextShapedRes& run, float x_shift, float width, float left,
                                  float baseline) {
  current();  // the current layer and row must exist
  const float s = meta.scale;
  const bool moving = meta.in_motion;
  const uint16_t frame = meta.frame_counter;
  const float y0 = moving ? baseline * s : std::round(baseline * s);
  const Rect clip = current_clip();
  const float band_left = std::fmax(clip.left * s, left * s);
  const float band_right = std::fmin(clip.right * s, band_left + width * s);
  // The em size and the advances of a shaped run are used as device pixels, so unlike left and
  // baseline they are not multiplied by s.
  const float px = run.meta.em;
  const uint8_t n = subpixel_phase_count(px);
  const int16_t size_key = glyph_size_key(px);
  const std::optional<GlyphGpu> gpu_side = glyph_gpu();
  // Points into gpu_side, which must stay alive for the whole loop.
  const GlyphGpu* gpu_ptr = gpu_side ? &*gpu_side : nullptr;

  float pen = 0;
  for (const TextShapedGroup& group : run.groups) {
    for (const auto& [info, pos] : group.pos_list) {
      const float advance = pos.x_advance;
      const float x = pen + pos.x_offset - x_shift * s + left * s;
      const float y = pos.y_offset + y0;
      // The pen moves before any skip, so culled glyphs and white space still take up their room.
      pen += advance;
      // The bitmap's size is not known yet, so this test uses the advance and spares the cache
      // work for glyphs outside the band.
      if (band_right - x <= kBandSlack || band_left - x >= advance - kBandSlack || info.codepoint > kLastDrawnGlyph) {
        continue;
      }
      uint8_t x_phase = 0, y_phase = 0;
      Vec2 at{x, y};
      if (!moving) {
        // From 32 px up the phases stay 0, so one bitmap serves a glyph at every fraction.
        if (px < 32) {
          x_phase = phase_of(x, n);
          y_phase = phase_of(y, n);
        }
        // The whole pixel goes into the position, as the fraction is already in the phase. In
        // motion it is the other way round: the phase is 0 and the position keeps its fraction.
        at = {std::floor(x), std::floor(y)};
      }
      // Without a font the glyph id is left out, so all missing glyphs of one size and phase share
      // a single box bitmap.
      const GlyphKey key = group.font ? GlyphKey{reinterpret_cast<uintptr_t>(group.font.get()), info.codepoint,
                                                 size_key, x_phase, y_phase}
                                      : GlyphKey{0, 0, size_key, x_phase, y_phase};
      if (GlyphEntry* hit = glyph_cache.find(key)) {
        hit->last_used = frame;
      } else {
        glyph_cache.insert(key,
                           group.font ? raster_glyph(group.font, info.codepoint, px, x_phase, y_phase)
                                      : raster_missing_box(px, x_phase, y_phase),
                           frame, gpu_ptr);
      }
      glyph_cache.insert_glyphs(key, frame, gpu_ptr);
      // Looked up here for both paths, since a miss above leaves no pointer to the new entry.
      const GlyphEntry* e = glyph_cache.find(key);
      if (!e) klib::fatal("internal error: entered unreachable code: a glyph vanished from the cache");

      // left is subtracted, so a positive value puts the bitmap to the left of the pen.
      const float lx = x - e->left;
      if (lx > band_right || band_left > lx + e->width) continue;
      // These defaults cover a whole standalone texture. A glyph placed in an atlas replaces them
      // with its part of the page, such as x = 64 on a page of 512 giving 0.125.
      float tu0 = 0, tv0 = 0, tu1 = 1, tv1 = 1;
      uint32_t layer = 0;
      std::shared_ptr<const TextureBinding> binding;
      if (e->state == GlyphTextureState::Standalone) {
        binding = e->standalone;
      } else if (e->state == GlyphTextureState::Placed) {
        const GlyphAtlas& atlas = glyph_cache.atlas_of(e->format);
        const auto p = static_cast<float>(atlas.page_size);
        tu0 = e->placement.x / p;
        tv0 = e->placement.y / p;
        tu1 = (e->placement.x + e->width) / p;
        tv1 = (e->placement.y + e->height) / p;
        layer = e->placement.page;
        binding = atlas.binding;
      }
      if (!binding) continue;  // Empty, Pending, or an atlas whose texture could not be made

      const float ax = (at.x - e->left) / s, ay = (at.y - e->top) / s;
      const float bx = (at.x - e->left + e->width) / s, by = (at.y - e->top + e->height) / s;
      const float qx0 = std::min(ax, bx), qx1 = std::max(ax, bx);
      const float qy0 = std::min(ay, by), qy1 = std::max(ay, by);
      // The clip is in logical units, so this has to follow the division by s. A quad that is
      // partly inside is kept whole.
      if (!overlaps(qx0, qx1, clip.left, clip.right) || !overlaps(qy0, qy1, clip.top, clip.bottom)) continue;

      const bool is_alpha = e->format == RasterFormat::Alpha;
      GlyphBatch& batch = glyph_batches_[is_alpha ? 0 : 1];
      // One operation draws from one texture, so a change of texture ends the batch. The flush
      // also clears has_last, and the new strip starts without a join.
      if (batch.binding && batch.binding != binding) flush_glyph_batch(batch, is_alpha);
      const TexturedVertex p0{color, tu0, tv0, qx0, qy0, layer};
      if (batch.has_last) {
        batch.vertices.push_back(batch.last);
        batch.vertices.push_back(p0);
      }
      batch.vertices.push_back(p0);
      batch.vertices.push_back(TexturedVertex{color, tu0, tv1, qx0, qy1, layer});
      batch.vertices.push_back(TexturedVertex{color, tu1, tv0, qx1, qy0, layer});
      batch.last = TexturedVertex{color, tu1, tv1, qx1, qy1, layer};
      batch.vertices.push_back(batch.last);
      batch.has_last = true;
      batch.binding = std::move(binding);
    }
  }
  // The batches are members, so anything left in them would end up in the next run.
  flush_glyph_batch(glyph_batches_[0], true);
  flush_glyph_batch(glyph_batches_[1], false);
}

// Moves the batch's vertices to the shared buffer and records one operation over them, with the
// texture given by its index. The batch is reset before the early return, so it is ready for reuse
// either way.
void UiContextData::flush_glyph_batch(GlyphBatch& batch, bool is_alpha) {
  std::shared_ptr<const TextureBinding> binding = std::move(batch.binding);
  batch.binding.reset();
  batch.has_last = false;
  if (batch.vertices.empty()) return;
  auto& out = render_buffers.textured;
  const uint64_t start = out.size();
  out.insert(out.end(), batch.vertices.begin(), batch.vertices.end());
  batch.vertices.clear();
  // A batch with vertices has a binding, as push_text_run sets both together. The kind is read
  // before the binding is moved away.
  const auto kind = static_cast<uint8_t>(binding->kind);
  // RenderOpKind's values must keep to this encoding: kind 1 gives 5 for alpha and 6 for colour.
  const auto op = static_cast<RenderOpKind>(is_alpha ? (kind | 4) : (kind * 4 | 2));
  const auto texture = static_cast<uint32_t>(render_buffers.textures.size());
  render_buffers.textures.push_back(std::move(binding));
  current().push_op(RenderOp::range(op, start, out.size(), texture), render_buffers);
}

TextDrawTarget UiContextData::text_target() {
  // The callback captures this, so the target must not outlive the context.
  return {meta.scale, current_clip(), [this](const TextRunRecord& r) {
            push_text_run(r.color.packed(), r.piece->shaped, r.run_offset, r.width, r.left, r.y);
          }};
}

}  // namespace kgui
