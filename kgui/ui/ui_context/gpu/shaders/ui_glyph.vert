#version 450
#extension GL_GOOGLE_include_directive : require
#include "ui_meta.glsl"
layout(location = 0) in uint background;
layout(location = 1) in vec2 tex_coord;
layout(location = 2) in vec2 pos;
layout(location = 3) in uint aux;  // the atlas layer
layout(location = 0) out vec2 v_tex_coord;
layout(location = 1) out vec4 v_background;
layout(location = 2) flat out uint v_layer;

void main() {
  v_tex_coord = tex_coord;
  v_background = unpack_color(background);
  v_layer = aux;
  gl_Position = vec4(pos_from_ui(pos), 0.0, 1.0);
}
