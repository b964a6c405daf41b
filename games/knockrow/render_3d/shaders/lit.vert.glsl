// The lit surfaces' vertex stage. STATIC_MESH: the ground, already in world space. COLOR_INSTANCE: the
// instance colour lights the surface in place of the plain tiles' and balls' light colour.
#include "env.glsl"
#include "shadow_env.glsl"

layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
#ifndef STATIC_MESH
#include "instance.glsl"
#endif

layout(location = 0) out vec3 out_pos;
layout(location = 1) out vec3 out_normal;
layout(location = 2) out vec3 out_light_color;
layout(location = 3) out vec4 out_shadow_coord;  // fine cascade

void main() {
  vec3 world;
#ifdef STATIC_MESH
  world = position;
  out_normal = normal;
  out_light_color = vec3(0.6, 0.8, 0.6);
#else
  mat4 m = instance_trans();
  world = (m * vec4(position, 1.0)).xyz;
  // Neither normalised nor inverse-transposed: the fragment stage normalises, and scales are uniform.
  out_normal = (m * vec4(normal, 0.0)).xyz;
#ifdef COLOR_INSTANCE
  out_light_color = instance_color.rgb;
#else
  out_light_color = vec3(1.0, 0.8, 0.6);
#endif
#endif
  out_pos = world;
  gl_Position = env.camera_transform * vec4(world, 1.0);
  out_shadow_coord = shadow_env.light_view_proj * vec4(world, 1.0);
}
