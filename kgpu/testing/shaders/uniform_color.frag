#version 450
layout(set = 0, binding = 0) uniform Tint { vec4 color; } tint;
layout(location = 0) out vec4 out_color;

void main() { out_color = tint.color; }
