#version 450
#extension GL_GOOGLE_include_directive : require
// Trigger-marker triangles, already in world space.
#include "env.glsl"

layout(location = 0) in vec3 position;
layout(location = 1) in vec4 color;

layout(location = 0) out vec4 out_color;

void main() {
  gl_Position = env.camera_transform * vec4(position, 1.0);
  out_color = color;
}
