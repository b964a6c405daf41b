#version 450
// Trigger markers keep their colour as it is.
layout(location = 0) in vec4 in_color;
layout(location = 0) out vec4 out_color;

void main() { out_color = in_color; }
