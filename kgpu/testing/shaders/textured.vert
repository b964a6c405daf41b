#version 450
// A 2-D vertex with texture coordinates and a u32 array layer.
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv;
layout(location = 2) in uint layer;
layout(location = 0) out vec2 v_uv;
layout(location = 1) flat out uint v_layer;

void main() {
  gl_Position = vec4(position, 0.0, 1.0);
  v_uv = uv;
  v_layer = layer;
}
