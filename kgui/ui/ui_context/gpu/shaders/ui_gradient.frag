#version 450
// Linear, radial and conic gradients over a list of colour stops. The uniforms are bound at a dynamic offset
// of 256 bytes per gradient.
struct GradientStop {
  float pos;
  float r, g, b, a;
};
layout(set = 1, binding = 0) readonly buffer GradientUniforms {
  uint gradient_type;  // 0 linear, 1 radial, anything else conic
  uint stop_count;
  uvec2 padding0;
  vec2 linear_start;
  vec2 linear_end;
  vec2 radial_center;
  float radial_radius;
  float padding1;
  vec2 conic_center;
  float conic_angle;  // degrees
  float padding2;
} uniforms;
layout(set = 1, binding = 1) readonly buffer GradientStops { GradientStop s[]; } stops;
layout(location = 0) in vec2 v_ui_pos;
layout(location = 1) flat in uint v_stop_offset;
layout(location = 0) out vec4 out_color;

const float PI = 3.141592653589793;
const float TAU = 6.283185307179586;

vec4 stop_color(uint i) {
  GradientStop s = stops.s[i];
  return vec4(s.r, s.g, s.b, s.a);
}

vec4 sample_gradient(float t, uint first) {
  uint count = uniforms.stop_count;
  if (count < 2u) return stop_color(first);
  float tc = clamp(t, 0.0, 1.0);
  if (tc <= stops.s[first].pos) return stop_color(first);
  if (tc >= stops.s[first + count - 1u].pos) return stop_color(first + count - 1u);
  for (uint i = 0u; i + 1u < count; ++i) {
    float p0 = stops.s[first + i].pos;
    float p1 = stops.s[first + i + 1u].pos;
    if (p0 <= tc && tc <= p1) return mix(stop_color(first + i), stop_color(first + i + 1u), (tc - p0) / (p1 - p0));
  }
  return stop_color(first + count - 1u);
}

// The remainder with the sign of the dividend (GLSL's mod takes the sign of the divisor).
float trunc_rem(float x, float y) { return x - y * trunc(x / y); }

void main() {
  float t;
  if (uniforms.gradient_type == 0u) {
    vec2 d = uniforms.linear_end - uniforms.linear_start;
    float dd = dot(d, d);
    t = dd < 0.000001 ? 0.0 : clamp(dot(v_ui_pos - uniforms.linear_start, d) / dd, 0.0, 1.0);
  } else if (uniforms.gradient_type == 1u) {
    float radius = uniforms.radial_radius;
    t = radius < 0.000001 ? 0.0 : clamp(length(v_ui_pos - uniforms.radial_center) / radius, 0.0, 1.0);
  } else {
    float base = radians(uniforms.conic_angle);
    float a = atan(v_ui_pos.y - uniforms.conic_center.y, v_ui_pos.x - uniforms.conic_center.x);
    float n = trunc_rem((a - base) + PI, TAU) - PI;
    t = (n / TAU + 1.0) / 2.0;
  }
  out_color = sample_gradient(t, v_stop_offset);
}
