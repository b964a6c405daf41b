#version 450
// Premultiplied output: the pipeline blends with source factor one.
layout(set = 1, binding = 0) uniform texture2D tex_bitmap;
layout(set = 1, binding = 1) uniform sampler tex_sampler_bitmap;
layout(location = 0) in vec2 v_tex_coord;
layout(location = 1) in float v_opacity;
layout(location = 0) out vec4 out_color;

void main() {
  vec4 c = texture(sampler2D(tex_bitmap, tex_sampler_bitmap), v_tex_coord);
  out_color = vec4(c.rgb * v_opacity, c.a * v_opacity);
}
