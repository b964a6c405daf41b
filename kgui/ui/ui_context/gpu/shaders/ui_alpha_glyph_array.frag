#version 450
layout(set = 1, binding = 0) uniform texture2DArray tex_glyph_array;
layout(set = 1, binding = 1) uniform sampler tex_sampler_bitmap;
layout(location = 0) in vec2 v_tex_coord;
layout(location = 1) in vec4 v_background;
layout(location = 2) flat in uint v_layer;
layout(location = 0) out vec4 out_color;

void main() {
  float a = texture(sampler2DArray(tex_glyph_array, tex_sampler_bitmap), vec3(v_tex_coord, float(int(v_layer)))).r;
  out_color = vec4(v_background.rgb, a * v_background.a);
}
