#version 450
// A 2-D vertex in clip space with a colour; an optional per-instance offset moves it.
layout(location = 0) in vec2 position;
layout(location = 1) in vec4 color;
layout(location = 2) in vec2 offset;
layout(location = 0) out vec4 v_color;

void main() {
  gl_Position = vec4(position + offset, 0.0, 1.0);
  v_color = color;
}
