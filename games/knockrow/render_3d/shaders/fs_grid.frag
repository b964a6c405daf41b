#version 450
#extension GL_GOOGLE_include_directive : require
// Grid lines about 0.8 pixels half-wide, fading out where cells shrink below about two pixels and
// towards the quad's rim.
#include "env.glsl"

const float GRID_LINE_PX = 0.8;
const float GRID_DENS_FADE0 = 0.2;
const float GRID_DENS_FADE1 = 0.55;
const float GRID_RIM_FADE = 0.45;

layout(location = 0) in vec2 in_cell;
layout(location = 1) in vec4 in_color;
layout(location = 2) in float in_extent;

layout(location = 0) out vec4 out_color;

void main() {
  float extent = max(in_extent, 1e-3);
  float rim = max(abs(in_cell.x), abs(in_cell.y));
  float edge = 1.0 - smoothstep(extent * GRID_RIM_FADE, extent, rim);
  if (edge < 0.004) discard;
  vec2 dens = abs(fwidth(in_cell));  // cells per pixel
  vec2 d = abs(in_cell - round(in_cell));
  vec2 fade = 1.0 - smoothstep(vec2(GRID_DENS_FADE0), vec2(GRID_DENS_FADE1), dens);
  vec2 half_width = clamp(dens * GRID_LINE_PX, vec2(1e-5), vec2(0.5));
  float line = max((1.0 - smoothstep(0.0, half_width.x, d.x)) * fade.x,
                   (1.0 - smoothstep(0.0, half_width.y, d.y)) * fade.y);
  float a = in_color.a * line * edge;
  if (a < 0.004) discard;
  out_color = vec4(saturate(in_color.rgb), a);
}
