#version 450
#extension GL_GOOGLE_include_directive : require
// Curve-line ribbons, already in world space.
#include "env.glsl"

layout(location = 0) in vec3 position;
layout(location = 1) in float cross_side;  // +1 on one side of the ribbon, -1 on the other
layout(location = 2) in vec4 color;
layout(location = 3) in float width;

layout(location = 0) out vec3 out_pos;
layout(location = 1) out float out_cross;
layout(location = 2) out vec4 out_color;
layout(location = 3) out float out_width;

void main() {
  gl_Position = env.camera_transform * vec4(position, 1.0);
  out_pos = position;
  out_cross = cross_side;
  out_color = color;
  out_width = width;
}
