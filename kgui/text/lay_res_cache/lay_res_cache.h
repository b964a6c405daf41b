#pragma once

// The laid-out size of a wrappable text per width, so that a layout asking for the text's size at many
// widths (flex containers try several) relayouts the paragraph once per half-pixel width bucket. Two
// thresholds stand for whole ranges of widths: from `last_no_wrap` up nothing wraps, and at or below
// `last_overflowed` the text overflows anyway (one word wider than the width), so either gives the same
// layout as the threshold itself.
//
//   LayResSizeCacheWrappable cache;
//   text_size_for_measure(cache, text, limit_w, scale);   // a hit, or one relayout recorded
//   text_place_at(cache, text, placed_w, scale);           // relayouts only when the width's bucket changed
//
// Widths and heights are logical pixels. The cache doubles its capacity instead of evicting on insert and
// halves it after 129 placements in a row that used less than half of it. Main thread only.

#include <cstdint>
#include <unordered_set>
#include <utility>
#include <variant>

#include "kgui/text/text_ellipsis/text_ellipsis.h"
#include "klib/utils/fast_cache/fast_cache_core.h"
#include "klib/utils/map_utils/fx_hash.h"

namespace kgui {

// The half-pixel bucket of a width: round(2 x max(x, 0)), halves away from zero, saturated (NaN is 0).
uint64_t lay_width_key(float x);
// The width a bucket stands for; +infinity for the saturated key.
float lay_key_width(uint64_t key);

struct LaySize {
  float width = 0, height = 0;
  friend bool operator==(const LaySize&, const LaySize&) = default;
};

class LayResCache {
 public:
  static constexpr uint64_t kMinCapacity = 8;
  static constexpr uint16_t kIdleCycles = 129;

  LayResCache() : cache(kMinCapacity) {}

  // The size stored for a key, made most recently used.
  std::optional<LaySize> get(uint64_t key);
  // Stores a size at the tail, doubling the capacity when the cache is full.
  void insert(uint64_t key, LaySize size);
  // The upkeep of one placement.
  void end_cycle();
  // Halves the capacity, evicting the least recently used entries that no longer fit.
  void halve_capacity();
  void clear();

  uint16_t half_cap_cycles = 0;
  klib::FastCacheCore<uint64_t, LaySize, klib::FxHash32> cache;
  // Keys used since the last placement; kept only while the capacity is above the minimum.
  std::unordered_set<uint64_t, klib::FxHash32> cur_lay_widths;
};

class LayResSizeCacheWrappable {
 public:
  // A hit, or a miss with the bucket width at which to lay the text out.
  std::variant<LaySize, float> get(float x);
  // Records a layout asked at width q that came out b x hgt (wrapped: some line broke, or q was 0).
  void record(bool wrapped, float q, float b, float hgt);
  // Empties the cache and forgets the thresholds when the context changed (change flags 0x5E, `kRestyleChanges`:
  // scale, theme, language, ...) or the widget's node is marked (status 0x04 in its own or subtree status).
  void reset_on_change(uint8_t context_changes, uint16_t node_status);

  float last_no_wrap = -1.0f;
  float last_overflowed = -1.0f;
  float last_lay_width = -1.0f;
  LayResCache lay_cache;
};

// The text widget's measure for a limit width `x` (infinite: the text's natural width): through the cache,
// else one relayout at the bucket width, recorded. The ellipsis decision is cleared by a relayout.
LaySize text_size_for_measure(LayResSizeCacheWrappable& cache, TextEllipsis& text, float x, float scale);
// The text widget's placement at width `x`: the cache's upkeep, then a relayout unless the layout is the
// one recorded for x's bucket.
void text_place_at(LayResSizeCacheWrappable& cache, TextEllipsis& text, float x, float scale);

}  // namespace kgui
