// The lit surfaces' vertex stage. STATIC_MESH: the ground, already in world space. COLOR_INSTANCE: the
// instance colour lights the surface in place of the plain tiles' and balls' light colour. BOX_FACES: the
// tile box, whose faces have four vertices of their own, and whose hidden faces are dropped.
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

#ifdef BOX_FACES
// A face of an opaque box whose plane the camera lies behind is covered by the box's front faces. Depth
// testing would reject it, but the software driver shades a multisampled fragment before its depth test,
// and tiles are small enough that these faces double their cost. A box that may fade near the camera keeps
// every face: they show through it. Each value here is the same for the face's four vertices (the face's
// centre and normal, the box's distance and radius), so a face is dropped whole or not at all.
bool hidden_face(mat4 m) {
  vec3 centre = (m * vec4(normal * dot(position, normal), 1.0)).xyz;
  vec3 facing = (m * vec4(normal, 0.0)).xyz;
  float radius = length(position) * length(m[0].xyz);
  bool opaque = distance(env.camera_pos.xyz, m[3].xyz) - radius > 2.0 * env.near_fade.y;
  return opaque && dot(facing, env.camera_pos.xyz - centre) < 0.0;
}
#endif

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
#ifdef BOX_FACES
  // Beyond the far side of the clip volume on every axis: every triangle of the face is clipped away.
  if (hidden_face(m)) gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
#endif
  out_shadow_coord = shadow_env.light_view_proj * vec4(world, 1.0);
}
