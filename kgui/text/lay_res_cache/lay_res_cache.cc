/*
 * Answers a text's size for a limit width from a cache keyed by half-pixel buckets, and lays the
 * paragraph out again only on a miss. A measure tries the overflow threshold, then the no-wrap
 * threshold, then the bucket of the width itself. What a miss lays out is recorded under its
 * threshold when it set one, else under the width asked. Placement shares the same cache and
 * thresholds, and also drives the capacity upkeep. The paragraph works in device pixels, hence the
 * multiplications and divisions by the scale.
 */
#include "kgui/text/lay_res_cache/lay_res_cache.h"

#include <cmath>
#include <limits>

namespace kgui {
namespace {

constexpr uint8_t kResetChanges = 0x5E;
constexpr uint16_t kResetStatus = 0x04;
constexpr double kSaturated = 18446744073709551616.0;  // 2^64

// Relayouts the paragraph at logical width `w` and answers its size (a wrapped text is `w` wide) and whether
// it wrapped.
std::pair<LaySize, bool> relayout_at(TextEllipsis& text, float w, float scale) {
  TextParagraph& para = text.para;
  if (para.ctx_rtl) {
    para.layouted = false;
    para.ctx_rtl = false;
  }
  para.relayout(std::ceil(w * scale));
  text.info = {};
  bool multi = false;
  for (const SinglePara& p : para.paras) multi = multi || p.lines.size() > 1;
  // Unwrapped text rounds up twice, to a device pixel and then to a logical one: 160.6 at scale 2
  // gives 161, then 80.5, then 81.
  const float width = multi ? w : std::ceil(std::ceil(para.max_width_px) / scale);
  return {{width, para.height / scale}, multi};
}

}  // namespace

uint64_t lay_width_key(float x) {
  const double v = std::round(2.0 * std::fmax(static_cast<double>(x), 0.0));
  if (v >= kSaturated) return UINT64_MAX;
  return static_cast<uint64_t>(v);
}

float lay_key_width(uint64_t key) {
  if (key == UINT64_MAX) return std::numeric_limits<float>::infinity();
  return static_cast<float>(static_cast<double>(key) / 2.0);
}

std::optional<LaySize> LayResCache::get(uint64_t key) {
  auto* entry = cache.get(key);
  if (!entry) return std::nullopt;
  // At the minimum capacity end_cycle returns before it clears the set, so keys added there would
  // pile up.
  if (cache.capacity() > kMinCapacity) cur_lay_widths.insert(key);
  return entry->value;
}

void LayResCache::insert(uint64_t key, LaySize size) {
  if (cache.capacity() > kMinCapacity) cur_lay_widths.insert(key);
  if (cache.len() >= cache.capacity()) cache.evict_to_capacity(cache.capacity() * 2);
  cache.get_or_insert(key, size);
}

void LayResCache::end_cycle() {
  if (cache.capacity() <= kMinCapacity) return;
  const uint64_t used = cur_lay_widths.size();
  // Exactly half counts as busy: at capacity 16, 7 used keys lengthen the quiet run and 8 end it.
  if (used * 2 < cache.capacity()) {
    if (half_cap_cycles < 0xFFFF) ++half_cap_cycles;
  } else {
    half_cap_cycles = 0;
  }
  cur_lay_widths.clear();
  if (half_cap_cycles >= kIdleCycles) halve_capacity();
}

void LayResCache::halve_capacity() {
  cache.evict_to_capacity(cache.capacity() / 2);
  cur_lay_widths.rehash(0);
}

void LayResCache::clear() {
  cache.clear();
  cur_lay_widths.clear();
}

std::variant<LaySize, float> LayResSizeCacheWrappable::get(float x) {
  const uint64_t k = lay_width_key(x);
  if (std::optional<LaySize> hit = lay_cache.get(k)) return *hit;
  return lay_key_width(k);
}

void LayResSizeCacheWrappable::record(bool wrapped, float q, float b, float hgt) {
  // Rounding down to a half pixel makes v the exact width of a bucket: 80.3 gives 160.6, then 160,
  // then 80.0.
  const double t = std::floor(2.0 * std::fmax(static_cast<double>(b), 0.0));
  const float v = t >= kSaturated ? std::numeric_limits<float>::infinity() : static_cast<float>(t / 2.0);
  float key_width = q;
  if (!wrapped && q != 0) {
    last_no_wrap = v;
    key_width = v;
  }
  // An overflowing layout is stored under its own width, where the threshold lookup finds it: 120
  // asked at 100 goes under key 240 and then answers limits up to 120.
  if (q > 0 && v > q && v - q > 0.2f) {
    last_overflowed = v;
    key_width = v;
  }
  last_lay_width = q;
  const uint64_t k = lay_width_key(key_width);
  if (lay_cache.get(k)) return;
  lay_cache.insert(k, {b, hgt});
}

void LayResSizeCacheWrappable::reset_on_change(uint8_t context_changes, uint16_t node_status) {
  if ((context_changes & kResetChanges) == 0 && (node_status & kResetStatus) == 0) return;
  lay_cache.clear();
  last_no_wrap = last_overflowed = last_lay_width = -1.0f;
}

LaySize text_size_for_measure(LayResSizeCacheWrappable& cache, TextEllipsis& text, float x, float scale) {
  if (!std::isfinite(x)) {
    text.para.measure();
    x = std::ceil(std::ceil(text.para.max_width_px) / scale);
  }
  if (cache.last_overflowed >= 0 && x <= cache.last_overflowed) {
    // The threshold can outlive its entry, which may have been evicted, so a miss here falls
    // through to the next lookup.
    const auto r = cache.get(cache.last_overflowed);
    if (const auto* hit = std::get_if<LaySize>(&r)) return *hit;
  }
  if (cache.last_no_wrap >= 0 && x >= cache.last_no_wrap) {
    const auto r = cache.get(cache.last_no_wrap);
    if (const auto* hit = std::get_if<LaySize>(&r)) return *hit;
  }
  const auto r = cache.get(x);
  if (const auto* hit = std::get_if<LaySize>(&r)) return *hit;
  const float d = std::get<float>(r);
  const auto [size, multi] = relayout_at(text, d, scale);
  cache.record(multi || d == 0, d, size.width, size.height);
  return size;
}

void text_place_at(LayResSizeCacheWrappable& cache, TextEllipsis& text, float x, float scale) {
  // This comes before the early return so that a placement without a relayout still counts as a
  // cycle.
  cache.lay_cache.end_cycle();
  const float bucket = lay_key_width(lay_width_key(x));
  // last_lay_width changes only when a layout is recorded or on a reset, so a measure that laid
  // the text out at another bucket makes this placement lay it out again.
  if (cache.last_lay_width >= 0 && cache.last_lay_width == bucket) return;
  const auto [size, multi] = relayout_at(text, x, scale);
  cache.record(multi || x == 0, bucket, size.width, size.height);
}

}  // namespace kgui
