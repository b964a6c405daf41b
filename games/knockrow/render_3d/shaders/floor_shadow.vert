#version 450
// The benchmark floor's tile into a shadow map: depth only.
layout(set = 0, binding = 0) uniform Light { mat4 light_view_proj; } light;
layout(location = 0) in vec3 position;
layout(location = 2) in vec4 trans_0;
layout(location = 3) in vec4 trans_1;
layout(location = 4) in vec4 trans_2;
layout(location = 5) in vec4 trans_3;

void main() { gl_Position = light.light_view_proj * (mat4(trans_0, trans_1, trans_2, trans_3) * vec4(position, 1.0)); }
