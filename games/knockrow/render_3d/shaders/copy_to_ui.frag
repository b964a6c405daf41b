#version 450
layout(set = 0, binding = 0) uniform texture2D tex_3d;
layout(set = 0, binding = 1) uniform sampler tex_sampler_3d;
layout(location = 0) in vec2 in_tex_coord;
layout(location = 0) out vec4 out_color;

void main() { out_color = texture(sampler2D(tex_3d, tex_sampler_3d), in_tex_coord); }
