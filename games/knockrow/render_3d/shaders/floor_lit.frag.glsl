// The benchmark floor's lit surfaces: one sun over a shadow map lookup. SCENE_TAPS: the lookup is the filter
// that the scene's lit surfaces must take where one cascade covers them, 12 comparison taps on the spiral
// turned per pixel, 2.5 texels wide; else a single tap.
#include "shadow_spiral.glsl"

layout(set = 0, binding = 1) uniform texture2D shadow_map;
layout(set = 0, binding = 2) uniform samplerShadow shadow_sampler;
layout(location = 0) in vec3 v_normal;
layout(location = 1) in vec3 v_shadow;
layout(location = 0) out vec4 out_color;

void main() {
#ifdef SCENE_TAPS
  const mat2 turn = shadow_spiral_turn(gl_FragCoord.xy);
  float lit = 0.0;
  for (int i = 0; i < SHADOW_PCF_TAPS; ++i) {
    const vec2 offset = turn * SHADOW_PCF_SPIRAL[i] * (2.5 / 2048.0);
    lit += texture(sampler2DShadow(shadow_map, shadow_sampler), v_shadow + vec3(offset, 0.0));
  }
  lit /= float(SHADOW_PCF_TAPS);
#else
  const float lit = texture(sampler2DShadow(shadow_map, shadow_sampler), v_shadow);
#endif
  const float light = 0.3 + 0.7 * lit * max(dot(normalize(v_normal), normalize(vec3(0.05, 1.0, 0.04))), 0.0);
  out_color = vec4(vec3(0.81, 0.78, 0.68) * light, 1.0);
}
