#version 450
// The texture as it is; the vertex colour is not used.
layout(set = 1, binding = 0) uniform texture2D tex_bitmap;
layout(set = 1, binding = 1) uniform sampler tex_sampler_bitmap;
layout(location = 0) in vec2 v_tex_coord;
layout(location = 0) out vec4 out_color;

void main() { out_color = texture(sampler2D(tex_bitmap, tex_sampler_bitmap), v_tex_coord); }
