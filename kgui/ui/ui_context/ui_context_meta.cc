/*
 * Keeps the scoped values and the scale arithmetic of a window's layout context. A provided value
 * goes onto its type's stack and its type onto the push log; truncation walks that log backwards,
 * so nested scopes end in reverse order. Size and scale changes share one clamping and
 * recomputation before they set their change bit.
 */
#include "kgui/ui/ui_context/ui_context_meta.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "klib/macros/fatal.h"

namespace kgui {

// Pushed straight onto the stack without a log entry, so even truncating to 0 leaves this theme in
// place.
UiContextMeta::UiContextMeta() { stacks_[type_id_of<UiTheme>()].push_back(Boxed::of(UiTheme::of(ThemeType::Light))); }

void UiContextMeta::missing_value() { klib::fatal("called `Option::unwrap()` on a `None` value"); }

void UiContextMeta::truncate_provided(size_t mark) {
  if (mark > push_log_.size()) {
    klib::fatal(fmt::format("range end index {} out of range for slice of length {}", mark, push_log_.size()));
  }
  while (push_log_.size() > mark) {
    auto it = stacks_.find(push_log_.back());
    push_log_.pop_back();
    // Every logged identity has a value above the root values of its stack.
    it->second.pop_back();
  }
}

namespace {

float clamp_scale(float v) { return std::clamp(v, 0.1f, 10.0f); }

}  // namespace

void UiContextMeta::set_viewport(std::array<uint32_t, 2> origin, std::array<uint32_t, 2> size) {
  px_origin = origin;
  px_size = size;
  zoom = clamp_scale(zoom);
  window_scale = clamp_scale(window_scale);
  update_scale();
  // Must follow `update_scale`, which computes the viewport copied here.
  if (content_follows_window) content_size = {viewport_width, viewport_height};
  changes |= kChangedSize;
}

bool UiContextMeta::set_window_scale(float new_scale) {
  if (new_scale == window_scale) return false;
  window_scale = new_scale;
  zoom = clamp_scale(zoom);
  window_scale = clamp_scale(window_scale);
  update_scale();
  changes |= kChangedScale;
  return true;
}

void UiContextMeta::update_scale() {
  // The product is held at 1 or more: zoom 0.5 with window_scale 1 gives 1, while 1.5 x 2 gives 3
  // and 1000 pixels become 333 units.
  scale = std::max(zoom * window_scale, 1.0f);
  viewport_width = std::floor(static_cast<float>(px_size[0]) / scale);
  viewport_height = std::floor(static_cast<float>(px_size[1]) / scale);
  resized = true;
}

void UiContextMeta::replace_root_theme(UiTheme theme) {
  auto it = stacks_.find(type_id_of<UiTheme>());
  if (it == stacks_.end() || it->second.empty()) klib::fatal("index out of bounds: the len is 0 but the index is 0");
  *static_cast<UiTheme*>(it->second.front().ptr) = std::move(theme);
  changes |= kChangedTheme;
}

void UiContextMeta::push_min_font_13() {
  const UiTheme& current = get<UiTheme>();
  if (!(current.text.font_size < 13.0f)) return;
  // A copy, because the outer theme must reappear unchanged once the caller truncates this scope.
  UiTheme copy = current;
  copy.text.font_size = 13.0f;
  provide(std::move(copy));
}

void UiContextMeta::push_bold_text() {
  const UiTheme& current = get<UiTheme>();
  if (current.text.font_weight == FontWeight::Bold) return;
  UiTheme copy = current;
  copy.text.font_weight = FontWeight::Bold;
  provide(std::move(copy));
}

}  // namespace kgui
