#pragma once

// The tessellated pieces of a slider: track and progress fills, thumb, the border rings of track and thumb,
// each centred vertically in the slider's row, and the point chain from which a value change rewrites the
// recorded vertices in place.
//
//   SliderRow row{props.track_height, props.progress_height, props.thumb_size.height};
//   SliderShape track = rounded_rect_fill_stroke(row, 0, 0, width, props.track_height, radius, scale);
//   SliderShape border;
//   track_border_shape(row, border, 0, 0, width, props.track_height, border_width, scale);
//
// Pure functions apart from the shape they are given to rebuild.

#include <optional>
#include <span>
#include <vector>

#include "kgui/ui/ui_context/render_operations.h"

namespace kgui {

// The heights the slider's row is as high as the largest of (NaN ones passed over).
struct SliderRow {
  float track_height = 0;
  float progress_height = 0;
  float thumb_height = 0;
  // (the largest height - height) / 2.
  float y_shift(float height) const;
};

struct SliderShape {
  std::vector<Vec2> points;  // a triangle list
  Vec2 origin;               // the built rectangle's top-left corner, after centring
  float y_shift = 0;
};

// The filled body of a track, progress fill or thumb: a circle of diameter min(width, height) when width <=
// 2 radius, else a rounded rectangle.
SliderShape rounded_rect_fill_stroke(const SliderRow& row, float x, float y, float width, float height, float radius,
                                     float scale);
// The track's border ring (fully rounded ends), `border_width` wide at most half the track; empty for an empty
// track or no border.
void track_border_shape(const SliderRow& row, SliderShape& shape, float x, float y, float width, float height,
                        float border_width, float scale);
// The thumb's border ring: round when width <= 2 radius, else a rounded rectangle of `radius`.
void thumb_border_shape(const SliderRow& row, SliderShape& shape, float x, float y, float width, float height,
                        float radius, float border_width, float scale);

// One piece of an in-place rewrite: a shape placed at a position, or a point list moved by an offset.
struct ShapePiece {
  const SliderShape* shape = nullptr;
  std::span<const Vec2> points;
  Vec2 at;  // the shape's position, or the list's offset
  Color color;
};
// The chain's colour vertices, piece after piece, each point one logical unit further down: a shape's point
// p lands at p - origin + (at.x, at.y + y_shift), a list's at p + at. Missing pieces contribute nothing.
std::vector<ColorVertex> shape_chain_vertices(std::span<const ShapePiece> pieces);

}  // namespace kgui
