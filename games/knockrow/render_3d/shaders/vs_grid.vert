#version 450
#extension GL_GOOGLE_include_directive : require
// The ground grid: one quad in cell units, placed and scaled by the instance matrix.
#define COLOR_INSTANCE
#include "env.glsl"

layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
#include "instance.glsl"

layout(location = 0) out vec2 out_cell;
layout(location = 1) out vec4 out_color;
layout(location = 2) out float out_extent;

void main() {
  mat4 m = instance_trans();
  gl_Position = env.camera_transform * m * vec4(position, 1.0);
  out_cell = position.xz;
  out_extent = m[1].y;  // the fade extent, in cells
  out_color = instance_color;
}
