// One pass of the separable blur along BLUR_AXIS (0: x, 1: y). All four channels are filtered alike.
#include "ui_meta.glsl"
struct BlurMeta {
  vec2 tex_step;        // texture-coordinate distance between taps, x and y
  uint gauss_start;     // first weight in gauss_list
  uint bur_r;           // number of weights
  float bright_rectify; // normalising factor
  uint padding;
};
layout(set = 1, binding = 0) uniform texture2D tex_blur;
layout(set = 1, binding = 1) uniform sampler tex_sampler_blur;
layout(set = 1, binding = 2) readonly buffer GaussList { float g[]; } gauss_list;
layout(set = 1, binding = 3) readonly buffer BlurMetas { BlurMeta m[]; } blur_metas;
layout(location = 0) flat in uint v_blur_idx;
layout(location = 1) in vec2 v_pos;
layout(location = 0) out vec4 out_color;

vec4 sample_at(vec2 p) { return texture(sampler2D(tex_blur, tex_sampler_blur), p); }

void main() {
  BlurMeta m = blur_metas.m[v_blur_idx];
  vec2 p = pos_tex_from_ui(v_pos);
  vec4 color = sample_at(p) * gauss_list.g[m.gauss_start];
  vec2 axis = BLUR_AXIS == 0 ? vec2(1.0, 0.0) : vec2(0.0, 1.0);
  float step_len = 0.0;
  for (uint i = 1u; i < m.bur_r; ++i) {
    step_len += BLUR_AXIS == 0 ? m.tex_step.x : m.tex_step.y;
    color += (sample_at(p + axis * step_len) + sample_at(p - axis * step_len)) * gauss_list.g[m.gauss_start + i];
  }
  out_color = color * m.bright_rectify;
}
