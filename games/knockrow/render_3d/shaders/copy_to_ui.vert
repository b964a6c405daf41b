#version 450
// The resolved 3-D image as a rectangle in the UI's clip space.
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 tex_coord;
layout(location = 0) out vec2 out_tex_coord;

void main() {
  gl_Position = vec4(position, 0.0, 1.0);
  out_tex_coord = tex_coord;
}
