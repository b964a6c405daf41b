#pragma once

// AnimationController: a progress from 0 to 1 that runs forwards or backwards over `duration` UI-clock
// microseconds, eased through a curve. A widget embeds one, starts it from an event and advances it from its
// animation-frame hook; while it runs, the widget's node is subscribed to animation frames, and the tick that
// ends it unsubscribes the node, so an idle widget gets no frames.
//
//   AnimationController hover(std::make_unique<CurveCubic>(), 300'000);
//   hover.play_forward(ui_clock_now(), node);             // pointer entered
//   void on_animation_frame(uint64_t now, ...) { hover.tick(now, node); node.mark_dirty(false); }
//   Color shadow = hover.lerp_color(kNoShadow, kShadow);
//
// Turning an animation that runs keeps its progress: a hover left half way shrinks back from there.
// A duration of 0 (animations off) jumps to the end on the next tick. The repeat (0x04) and alternate (0x08)
// bits are read only by `tick`; a start clears repeat, so a widget that repeats sets it after starting.
// Main thread only, like the widget that holds it.

#include <cstdint>
#include <memory>
#include <string>

#include "kgui/ui/theme/color.h"
#include "kgui/ui/ui_node/ui_node.h"
#include "kgui/ui/ui_physics/curves.h"

namespace kgui {

struct AnimationStatus {
  static constexpr uint8_t RUNNING = 0x01;
  static constexpr uint8_t PAUSED = 0x02;  // stopped with progress kept; a start continues from it
  static constexpr uint8_t REPEAT = 0x04;
  static constexpr uint8_t ALTERNATE = 0x08;  // with REPEAT: run back and forth
  static constexpr uint8_t REVERSE = 0x10;
};

class AnimationController {
 public:
  AnimationController(std::unique_ptr<Curve> curve, uint64_t duration_us)
      : curve(std::move(curve)), duration(duration_us) {}

  void play_forward(uint64_t now, const UiNode& node);
  void play_reverse(uint64_t now, const UiNode& node);
  // Advances the progress to `now`; a time before the last start or tick changes nothing.
  void tick(uint64_t now, const UiNode& node);

  bool running() const { return st & AnimationStatus::RUNNING; }
  // The eased progress.
  float value() const { return curve->ease(last_t); }
  // Each channel (1 - e) from + e to with e the eased progress, clamped to [0, 255].
  Color lerp_color(Color from, Color to) const { return Color::lerp(from, to, value()); }
  std::string debug() const;

  std::unique_ptr<Curve> curve;
  uint64_t duration;
  uint64_t last_tick = 0;
  float last_t = 0;
  uint8_t st = 0;

 private:
  void start(uint64_t now, const UiNode& node, bool reverse);
  void finish(uint64_t now, float end, const UiNode& node);
};

}  // namespace kgui
