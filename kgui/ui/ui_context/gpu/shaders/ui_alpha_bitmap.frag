#version 450
// The texture's red channel is coverage that tints the vertex colour.
layout(set = 1, binding = 0) uniform texture2D tex_bitmap;
layout(set = 1, binding = 1) uniform sampler tex_sampler_bitmap;
layout(location = 0) in vec2 v_tex_coord;
layout(location = 1) in vec4 v_background;
layout(location = 0) out vec4 out_color;

void main() {
  float coverage = texture(sampler2D(tex_bitmap, tex_sampler_bitmap), v_tex_coord).r;
  out_color = vec4(v_background.rgb, coverage * v_background.a);
}
