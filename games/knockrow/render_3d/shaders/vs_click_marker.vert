#version 450
#extension GL_GOOGLE_include_directive : require
// Click and press markers: the unit marker quad, placed and scaled by the instance matrix.
#define COLOR_INSTANCE
#include "env.glsl"

layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
#include "instance.glsl"

layout(location = 0) out vec2 out_local;
layout(location = 1) out vec4 out_color;

void main() {
  gl_Position = env.camera_transform * instance_trans() * vec4(position, 1.0);
  out_local = position.xz;
  out_color = instance_color;
}
