/*
 * Advances a linear progress, `last_t`, by the share of the duration that passed since
 * `last_tick`; easing is applied only when the value is read. A start sets the direction and
 * subscribes the node to frames, ticks move the progress, and `finish` unsubscribes the node at
 * the end.
 */
#include "kgui/ui/ui_physics/animation_controller.h"

#include <cmath>

#include <fmt/format.h>

namespace kgui {

using Anim = AnimationStatus;

void AnimationController::start(uint64_t now, const UiNode& node, bool reverse) {
  const uint8_t direction = reverse ? Anim::REVERSE : 0;
  // Only a start from rest resets the progress; a running or paused animation goes on from where
  // it is.
  if (!(st & (Anim::RUNNING | Anim::PAUSED))) last_t = reverse ? 1.0f : 0.0f;
  // A start while running adds no second interest, which leaves one to remove in `finish`.
  if (!(st & Anim::RUNNING)) {
    node.add_interest(UiNodeInterest::ANIMATION_FRAMES);
    st |= Anim::RUNNING;
  }
  // ALTERNATE is in neither this mask nor the one in `finish`, so it survives both.
  st = static_cast<uint8_t>((st & ~(Anim::PAUSED | Anim::REPEAT | Anim::REVERSE)) | direction);
  last_tick = now;
}

void AnimationController::play_forward(uint64_t now, const UiNode& node) { start(now, node, false); }

void AnimationController::play_reverse(uint64_t now, const UiNode& node) { start(now, node, true); }

void AnimationController::finish(uint64_t now, float end, const UiNode& node) {
  last_tick = now;
  last_t = end;
  node.remove_interest(UiNodeInterest::ANIMATION_FRAMES);
  st &= static_cast<uint8_t>(~(Anim::RUNNING | Anim::PAUSED | Anim::REPEAT | Anim::REVERSE));
}

void AnimationController::tick(uint64_t now, const UiNode& node) {
  // An earlier `now` must be refused, because the unsigned subtraction below would wrap to a huge
  // elapsed time.
  if (!(st & Anim::RUNNING) || now < last_tick) return;
  const bool reverse = st & Anim::REVERSE;
  // Without a duration there is nothing to play: the end is reached at once (x / 0 would never end).
  if (duration == 0) return finish(now, reverse ? 0.0f : 1.0f, node);
  auto d = static_cast<float>(static_cast<double>(now - last_tick) / static_cast<double>(duration));
  if (reverse) d = -d;
  const bool repeat = st & Anim::REPEAT;
  // Drops whole pairs of durations and keeps the sign: 5.25 becomes 1.25, and -5.25 becomes -1.25.
  if (repeat) d -= 2.0f * std::trunc(d / 2.0f);
  float p = last_t + d;
  if (!reverse) {
    if (!repeat && p >= 1.0f) return finish(now, 1.0f, node);
    if (repeat && p >= 1.0f) p = (st & Anim::ALTERNATE) ? 2.0f - p : p - 1.0f;
  } else {
    if (!repeat && p <= 0.0f) return finish(now, 0.0f, node);
    if (repeat && p < -1.0f) {
      p += 2.0f;
    } else if (repeat && p < 0.0f) {
      p = -p;
    }
  }
  last_t = p;
  last_tick = now;
}

std::string AnimationController::debug() const {
  return fmt::format("AnimationController {{ curve: {}, duration: {}, last_tick: {}, last_t: {}, st: {:#04x} }}",
                     curve->debug(), duration, last_tick, last_t, st);
}

}  // namespace kgui
