#pragma once

// render_frame_to_gpu: turns a window's uploaded recording (encode_buffers) into GPU work: every op of every
// row of every layer drawn into the window's offscreen targets, the result copied into the frame target's
// texture, the work submitted and the frame presented.
//
//   ctx.encode_buffers();
//   if (render_frame_to_gpu(ctx, target)) ... post-frame bookkeeping ...
//
// A frame is skipped (false, no GPU work made) while the context is resized, while three frames are still on
// the GPU, or when the target gives no usable texture. Every skip asks for another attempt through the
// target's retry: at once for most, and, with three frames in flight, also when a frame's work completes, so a
// window never keeps stale content. Errors are logged at ERROR under "kgui::ui::ui_context".
//
// Main thread, with the window's context lock held (the resize takes the same lock, so targets and pipelines
// stay put during a frame). The frames-in-flight count is shared with the completion callbacks, which run
// inside whichever device poll sees the work done.

#include <array>
#include <cstdint>

#include "kgui/ui/ui_context/gpu/frame_target.h"

namespace kgui {

class UiContextData;
struct RenderBuffers;

// Frames the GPU may hold before further frames are skipped.
inline constexpr uint32_t kMaxFramesInFlight = 3;

struct Scissor {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const Scissor&, const Scissor&) = default;
};

// The scissor of clip `clip` of `buffers` (logical units times `scale`): an empty or inverted clip gives
// (0, 0, 1, 1), an index outside the list (kNoClip) the whole `px_size`.
Scissor scissor_of_clip(const RenderBuffers& buffers, uint64_t clip, float scale, std::array<uint32_t, 2> px_size);

// True when the frame was submitted and presented. The context must have its GPU side.
bool render_frame_to_gpu(UiContextData& ctx, FrameTarget& target);

}  // namespace kgui
