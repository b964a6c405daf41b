#version 450
// An instanced cube: mesh position and normal per vertex, a world offset per instance.
layout(set = 0, binding = 0) uniform Camera { mat4 view_proj; } camera;
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
layout(location = 2) in vec4 offset;
layout(location = 0) out vec3 v_normal;

void main() {
  gl_Position = camera.view_proj * vec4(position * offset.w + offset.xyz, 1.0);
  v_normal = normal;
}
