#version 450
layout(set = 0, binding = 0) uniform texture2DArray layers;
layout(set = 0, binding = 1) uniform sampler smp;
layout(location = 0) in vec2 v_uv;
layout(location = 1) flat in uint v_layer;
layout(location = 0) out vec4 out_color;

void main() { out_color = texture(sampler2DArray(layers, smp), vec3(v_uv, float(v_layer))); }
