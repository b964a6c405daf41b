#version 450
// Positions are already in clip space.
layout(location = 0) in vec2 tex_coord;
layout(location = 1) in vec2 pos;
layout(location = 0) out vec2 v_tex_coord;

void main() {
  v_tex_coord = tex_coord;
  gl_Position = vec4(pos, 0.0, 1.0);
}
