#version 450
layout(set = 0, binding = 0) uniform texture2D tex_frame_cp;
layout(set = 0, binding = 1) uniform sampler tex_sampler_frame_cp;
layout(location = 0) in vec2 v_tex_coord;
layout(location = 0) out vec4 out_color;

void main() { out_color = texture(sampler2D(tex_frame_cp, tex_sampler_frame_cp), v_tex_coord); }
