#version 450
#extension GL_GOOGLE_include_directive : require
// A soft ring peaking at radius 0.85 of the marker quad.
#include "env.glsl"

layout(location = 0) in vec2 in_local;
layout(location = 1) in vec4 in_color;

layout(location = 0) out vec4 out_color;

void main() {
  float r = length(in_local);
  float band = smoothstep(0.7, 0.85, r) * (1.0 - smoothstep(0.85, 1.0, r));
  float a = in_color.a * band;
  if (a < 0.004) discard;
  out_color = vec4(saturate(in_color.rgb), a);
}
