#version 450
// The second colour of a read-only storage array.
layout(set = 0, binding = 0) readonly buffer Palette { vec4 colors[]; } palette;
layout(location = 0) out vec4 out_color;

void main() { out_color = palette.colors[1]; }
