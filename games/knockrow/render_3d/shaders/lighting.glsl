// Lighting of the lit surfaces: Cook-Torrance GGX sun light with two-cascade filtered shadows, a
// hemisphere ambient and an unshadowed fill light, over the material of group 0, binding 1.
#include "env.glsl"
#include "shadow_env.glsl"

layout(set = 0, binding = 1) uniform PbrMaterialUniform {
  vec4 albedo;
  vec4 metallic_roughness_ao;
} pbr_mat;

// The cascades' shadow maps, one below the other: the fine one's in the upper half, the coarse one's in the lower.
layout(set = 1, binding = 1) uniform texture2D shadow_maps;
layout(set = 1, binding = 2) uniform samplerShadow shadow_sampler;
layout(set = 1, binding = 3) uniform ShadowCoarseUniform {
  mat4 light_view_proj;
  vec4 params;
  vec4 _pad0;
  vec4 _pad1;
} shadow_coarse_env;

#include "shadow_spiral.glsl"

const float SHADOW_BORDER_FADE = 0.08;
// The map coordinate of the middle of a map's last texel row (of 2048): taps are clamped to the rows of their
// own cascade's map.
const float SHADOW_LAST_ROW = 2047.5 / 2048.0;

vec2 shadow_uv(vec3 ndc) { return vec2(ndc.x * 0.5 + 0.5, 0.5 - 0.5 * ndc.y); }

// Where a point's taps go in one cascade: the spiral's centre and scale in map coordinates, the reference depth,
// and the map's half of the texture (0 upper, 1 lower); `outside` when the point lies beyond the map or its
// depth range, where it is lit.
struct CascadeLookup {
  vec2 uv;
  float scale;
  float reference;
  float half_index;
  bool outside;
};

CascadeLookup cascade_lookup(vec4 params, vec4 coord, float n_dot_l, float half_index) {
  vec3 ndc = coord.xyz / coord.w;
  vec2 uv = shadow_uv(ndc);
  bool outside = ndc.z > 1.0 || ndc.z < 0.0 || any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0)));
  float bias = params.z * (1.0 + (1.0 - clamp(n_dot_l, 0.0, 1.0)) * 4.0);
  // A filter radius of 0 puts every tap on the centre: the one comparison sample, twelve times over.
  return CascadeLookup(uv, max(params.w, 0.0) * params.y, ndc.z - bias, half_index, outside);
}

// Tap i of the spiral turned by `turn`: 1 where the sun reaches the point, 0 where the tap's texel hides it. A tap
// beyond the map's upper or lower edge takes the edge's texel, as the sampler does at its left and right edges.
float shadow_tap(CascadeLookup c, mat2 turn, int i) {
  vec2 at = c.uv + turn * SHADOW_PCF_SPIRAL[i] * c.scale;
  at.y = (clamp(at.y, 0.0, SHADOW_LAST_ROW) + c.half_index) * 0.5;
  return textureLod(sampler2DShadow(shadow_maps, shadow_sampler), vec3(at, c.reference), 0.0);
}

// The share of the 12 taps that the sun reaches.
float shadow_lit(CascadeLookup c, mat2 turn) {
  float sum = 0.0;
  for (int i = 0; i < SHADOW_PCF_TAPS; ++i) sum += shadow_tap(c, turn, i);
  return c.outside ? 1.0 : sum / float(SHADOW_PCF_TAPS);
}

// shadow_lit where `wanted`, else 1: in a loop of one turn or none rather than behind a branch, as a software
// rasteriser shades fragments in groups and runs both sides of a branch, but leaves a loop as soon as no fragment
// of the group is still in it. (A loop of one tap a turn costs about twice the taps in straight code, and the
// software driver crashes on a program that taps the same map in both ways.)
float shadow_lit_where(CascadeLookup c, mat2 turn, bool wanted) {
  float lit = 1.0;
  for (int k = 0; k < (wanted ? 1 : 0); ++k) lit = shadow_lit(c, turn);
  return lit;
}

// The fine cascade where it reaches, blended into the coarse one near its border: each fragment samples its own
// cascade's map, and the coarse one a second time only in the band where the two blend. Both cascades turn their
// spirals alike at a pixel: the turn (a sine and a cosine) is worked out once.
float sample_shadow(vec4 fine_coord, vec4 coarse_coord, float n_dot_l, vec2 pixel) {
  vec2 uv = shadow_uv(fine_coord.xyz / fine_coord.w);
  float border = min(min(uv.x, 1.0 - uv.x), min(uv.y, 1.0 - uv.y));
  float inside = smoothstep(0.0, SHADOW_BORDER_FADE, border);
  mat2 turn = shadow_spiral_turn(pixel);
  CascadeLookup fine = cascade_lookup(shadow_env.params, fine_coord, n_dot_l, 0.0);
  CascadeLookup coarse = cascade_lookup(shadow_coarse_env.params, coarse_coord, n_dot_l, 1.0);
  float own = shadow_lit(inside > 0.0 ? fine : coarse, turn);
  bool band = inside > 0.0 && inside < 1.0;
  return band ? mix(shadow_lit_where(coarse, turn, band), own, inside) : own;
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
