#pragma once

// The caret of a single-line text field: its quad, and its blink, which rewrites the caret's recorded
// vertices in place instead of recording the frame again.
//
//   CaretState caret;                                    // embedded in the text field's state
//   caret.handle = *ctx.push_strip_quad(caret_colour(caret), *caret_quad(rect, font_size, ctx.meta.scale));
//   ...
//   caret_blink_tick(caret, ui_clock_now(), ctx);        // each animation frame, the context locked
//
// Main thread; the tick runs with the window's context lock held by its caller.

#include <array>
#include <cstdint>
#include <optional>

#include "kgui/ui/theme/color.h"
#include "kgui/ui/ui_context/render_operations.h"

namespace kgui {

class UiContextData;

// The caret's width in device pixels at a font pixel size (font size times scale): 0.5 up to 8, 1 below 16,
// else a sixteenth of it.
float caret_width_px(float font_px);

// The caret quad in strip order for the caret rectangle `rect` (logical units): its left edge and its ends
// snapped to whole device pixels (halves away from zero), the width caret_width_px; none when the snapped
// rectangle has no height or the width is not above 0.
std::optional<std::array<Vec2, 4>> caret_quad(Rect rect, float font_size, float scale);

inline constexpr uint8_t kCaretVisible = 0x04;

struct CaretState {
  // Bytes of text an input method is composing; no blink while it is not 0.
  uint32_t composition_len = 0;
  // UI clock time (µs) of the next blink.
  uint64_t next_blink_us = 0;
  uint8_t flags = kCaretVisible;
  Color color;
  Rect rect;
  float font_size = 0;
  CtxVertexsBufId handle;
  UiNode node;
};

// The colour the caret is drawn in now: its colour while visible and nothing composes, else transparent.
Color caret_colour(const CaretState& caret);

// Each animation frame of a focused field: from the stored time on, flips the caret every 0.5 s and rewrites
// its quad in place (or schedules a render when there is no quad or the recording is gone).
void caret_blink_tick(CaretState& caret, uint64_t now_us, UiContextData& ctx);

}  // namespace kgui
