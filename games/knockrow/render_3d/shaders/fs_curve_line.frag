#version 450
#extension GL_GOOGLE_include_directive : require
// A line about 1.2 x width pixels half-wide along the middle of its ribbon, never wider than the ribbon.
#include "env.glsl"

const float CURVE_LINE_PX = 1.2;
const float RIBBON_HALF_WIDTH = 0.02;

layout(location = 0) in vec3 in_pos;
layout(location = 1) in float in_cross;
layout(location = 2) in vec4 in_color;
layout(location = 3) in float in_width;

layout(location = 0) out vec4 out_color;

void main() {
  float mpp = max(length(fwidth(in_pos.xz)), 1e-5);  // world units per pixel
  float half_width = clamp(CURVE_LINE_PX * in_width * mpp / RIBBON_HALF_WIDTH, 1e-5, 1.0);
  float line = 1.0 - smoothstep(half_width * 0.5, half_width, abs(in_cross));
  float a = in_color.a * line;
  if (a < 0.004) discard;
  out_color = vec4(saturate(in_color.rgb), a);
}
