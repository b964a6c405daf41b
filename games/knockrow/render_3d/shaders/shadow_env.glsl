// Group 1, binding 0: the fine cascade (in the shadow passes: the cascade being drawn).
layout(set = 1, binding = 0) uniform ShadowUniform {
  mat4 light_view_proj;
  vec4 params;  // texel size in world units, texel size in map coordinates, depth bias, filter radius in texels
  vec4 _pad0;
  vec4 _pad1;
} shadow_env;
