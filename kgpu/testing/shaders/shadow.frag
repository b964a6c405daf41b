#version 450
// 1 where the reference depth 0.5 lies in front of the stored depth (lit), 0 behind it.
layout(set = 0, binding = 0) uniform texture2D shadow_map;
layout(set = 0, binding = 1) uniform samplerShadow shadow_sampler;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;

void main() {
  float lit = texture(sampler2DShadow(shadow_map, shadow_sampler), vec3(v_uv, 0.5));
  out_color = vec4(lit, lit, lit, 1.0);
}
