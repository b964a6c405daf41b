#version 450
// The benchmark floor's tile: one sun with one shadow map lookup.
layout(set = 0, binding = 1) uniform texture2D shadow_map;
layout(set = 0, binding = 2) uniform samplerShadow shadow_sampler;
layout(location = 0) in vec3 v_normal;
layout(location = 1) in vec3 v_shadow;
layout(location = 0) out vec4 out_color;

void main() {
  const float lit = texture(sampler2DShadow(shadow_map, shadow_sampler), v_shadow);
  const float light = 0.3 + 0.7 * lit * max(dot(normalize(v_normal), normalize(vec3(0.05, 1.0, 0.04))), 0.0);
  out_color = vec4(vec3(0.81, 0.78, 0.68) * light, 1.0);
}
