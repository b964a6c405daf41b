// Lighting of the lit surfaces: Cook-Torrance GGX sun light with two-cascade filtered shadows, a
// hemisphere ambient and an unshadowed fill light, over the material of group 0, binding 1.
#include "env.glsl"
#include "shadow_env.glsl"

layout(set = 0, binding = 1) uniform PbrMaterialUniform {
  vec4 albedo;
  vec4 metallic_roughness_ao;
} pbr_mat;

layout(set = 1, binding = 1) uniform texture2D shadow_map;
layout(set = 1, binding = 2) uniform samplerShadow shadow_sampler;
layout(set = 1, binding = 3) uniform ShadowCoarseUniform {
  mat4 light_view_proj;
  vec4 params;
  vec4 _pad0;
  vec4 _pad1;
} shadow_coarse_env;
layout(set = 1, binding = 4) uniform texture2D shadow_coarse_map;
layout(set = 1, binding = 5) uniform samplerShadow shadow_coarse_sampler;

#include "shadow_spiral.glsl"

const float SHADOW_BORDER_FADE = 0.08;

vec2 shadow_uv(vec3 ndc) { return vec2(ndc.x * 0.5 + 0.5, 0.5 - 0.5 * ndc.y); }

// 1 where the sun reaches the point, 0 in full shadow: a 12-tap spiral of comparison samples turned by `turn`
// (one sample when the filter radius is 0). Outside the cascade's map or depth range, or when not `wanted`: lit.
float shadow_lit(vec4 params, texture2D map, samplerShadow smp, vec4 coord, float n_dot_l, mat2 turn, bool wanted) {
  vec3 ndc = coord.xyz / coord.w;
  vec2 uv = shadow_uv(ndc);
  bool outside = ndc.z > 1.0 || ndc.z < 0.0 || any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0)));
  float bias = params.z * (1.0 + (1.0 - clamp(n_dot_l, 0.0, 1.0)) * 4.0);
  float reference = ndc.z - bias;
  if (params.w <= 0.0) return outside || !wanted ? 1.0 : textureLod(sampler2DShadow(map, smp), vec3(uv, reference), 0.0);
  float scale = params.w * params.y;
  // Where the cascade is not wanted the loop makes no turns. The software rasteriser still takes every tap for
  // every group of fragments: it unrolls the loop (the spiral's size bounds it) and masks the taps. A loop it
  // keeps (an index it cannot bound) costs more in a typical view, where most groups need both cascades.
  int taps = outside || !wanted ? 0 : SHADOW_PCF_TAPS;
  float sum = 0.0;
  for (int i = 0; i < taps; ++i) {
    vec2 offset = turn * SHADOW_PCF_SPIRAL[i] * scale;
    sum += textureLod(sampler2DShadow(map, smp), vec3(uv + offset, reference), 0.0);
  }
  return taps == 0 ? 1.0 : sum / float(SHADOW_PCF_TAPS);
}

// The fine cascade where it reaches, blended into the coarse one near its border. A cascade of weight 0 adds
// nothing. Both cascades turn their spirals alike at a pixel: the turn (a sine and a cosine) is worked out once.
float sample_shadow(vec4 fine_coord, vec4 coarse_coord, float n_dot_l, vec2 pixel) {
  vec2 uv = shadow_uv(fine_coord.xyz / fine_coord.w);
  float border = min(min(uv.x, 1.0 - uv.x), min(uv.y, 1.0 - uv.y));
  float inside = smoothstep(0.0, SHADOW_BORDER_FADE, border);
  mat2 turn = shadow_spiral_turn(pixel);
  float fine = shadow_lit(shadow_env.params, shadow_map, shadow_sampler, fine_coord, n_dot_l, turn, inside > 0.0);
  float coarse = shadow_lit(shadow_coarse_env.params, shadow_coarse_map, shadow_coarse_sampler, coarse_coord,
                            n_dot_l, turn, inside < 1.0);
  return inside >= 1.0 ? fine : inside <= 0.0 ? coarse : mix(coarse, fine, inside);
}

vec3 pbr_lighting(vec3 n, vec3 v, vec3 l, vec3 albedo, float metallic, float roughness, vec3 light_color,
                  float intensity, float ao, float shadow) {
  vec3 h = normalize(v + l);
  float n_dot_l = max(dot(n, l), 0.0);
  float n_dot_v = max(dot(n, v), 0.0);
  float v_dot_h = max(dot(v, h), 0.0);
  float n_dot_h = max(dot(n, h), 0.0);

  vec3 f0 = mix(vec3(0.04), albedo, metallic);
  // (1 - v.h)^5 by multiplying: the software driver's pow is an exp2 of a log2, each a long polynomial.
  float m = 1.0 - v_dot_h;
  float m2 = m * m;
  vec3 fresnel = f0 + (1.0 - f0) * (m2 * m2 * m);

  float a = roughness * roughness;
  float a2 = a * a;
  float denom = n_dot_h * n_dot_h * (a2 - 1.0) + 1.0;
  float d = a2 / (PI * denom * denom);

  float k = (roughness + 1.0) * (roughness + 1.0) / 8.0;
  float g = (n_dot_v / (n_dot_v * (1.0 - k) + k)) * (n_dot_l / (n_dot_l * (1.0 - k) + k));

  vec3 specular = fresnel * d * g / (4.0 * n_dot_v * n_dot_l + 0.0001);
  vec3 k_d = (1.0 - fresnel) * (1.0 - metallic);
  vec3 diffuse = k_d * albedo / PI;
  vec3 direct = (diffuse + specular) * light_color * n_dot_l * intensity * shadow;

  vec3 ambient = albedo * ao * mix(env.ambient_ground.rgb, env.ambient_sky.rgb, n.y * 0.5 + 0.5) * env.light_color.w;
  vec3 fill = albedo * env.fill_light.w * max(dot(n, normalize(env.fill_light.xyz)), 0.0) / PI;
  return ambient + direct + fill;
}

vec3 shade_common(vec3 pos, vec3 normal, vec3 light_color, vec4 shadow_coord, vec2 pixel) {
  vec3 n = normalize(normal);
  vec3 v = normalize(env.camera_pos.xyz - pos);
  vec3 l = normalize(env.light_dir.xyz);
  float n_dot_l = max(dot(n, l), 0.0);
  vec4 coarse_coord = shadow_coarse_env.light_view_proj * vec4(pos, 1.0);
  float shadow = sample_shadow(shadow_coord, coarse_coord, n_dot_l, pixel);
  vec3 color = pbr_lighting(n, v, l, pbr_mat.albedo.xyz, pbr_mat.metallic_roughness_ao.x,
                            pbr_mat.metallic_roughness_ao.y, light_color * env.light_color.rgb, env.light_dir.w,
                            pbr_mat.metallic_roughness_ao.z, shadow);
  return saturate(color);
}

// 0 closer to the camera than near_fade.x, 1 beyond near_fade.y.
float near_fade_alpha(vec3 pos) {
  return smoothstep(env.near_fade.x, env.near_fade.y, length(env.camera_pos.xyz - pos));
}
