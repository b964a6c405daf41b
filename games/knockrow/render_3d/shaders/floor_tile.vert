#version 450
// The benchmark floor's tile: mesh position and normal, the instance's model matrix, the camera and the
// shadow map's view.
layout(set = 0, binding = 0) uniform View {
  mat4 view_proj;
  mat4 light_view_proj;
} view;
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
layout(location = 2) in vec4 trans_0;
layout(location = 3) in vec4 trans_1;
layout(location = 4) in vec4 trans_2;
layout(location = 5) in vec4 trans_3;
layout(location = 0) out vec3 v_normal;
layout(location = 1) out vec3 v_shadow;

void main() {
  const mat4 model = mat4(trans_0, trans_1, trans_2, trans_3);
  const vec4 world = model * vec4(position, 1.0);
  gl_Position = view.view_proj * world;
  v_normal = mat3(model) * normal;
  const vec4 light = view.light_view_proj * world;
  v_shadow = vec3(light.xy * vec2(0.5, -0.5) + 0.5, light.z);
}
