#version 450
// For an sRGB target: the stored values are already gamma-encoded, so decode them before the target encodes
// them again and the window shows what the render texture holds.
layout(set = 0, binding = 0) uniform texture2D tex_frame_cp;
layout(set = 0, binding = 1) uniform sampler tex_sampler_frame_cp;
layout(location = 0) in vec2 v_tex_coord;
layout(location = 0) out vec4 out_color;

float linear_from_gamma(float s) { return s < 0.04045 ? s / 12.92 : pow((s + 0.055) / 1.055, 2.4); }

void main() {
  vec4 c = texture(sampler2D(tex_frame_cp, tex_sampler_frame_cp), v_tex_coord);
  out_color = vec4(linear_from_gamma(c.r), linear_from_gamma(c.g), linear_from_gamma(c.b), c.a);
}
