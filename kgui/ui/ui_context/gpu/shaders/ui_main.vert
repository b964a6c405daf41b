#version 450
#extension GL_GOOGLE_include_directive : require
#include "ui_meta.glsl"
layout(location = 0) in uint color;
layout(location = 1) in vec2 pos;
layout(location = 0) out vec4 v_color;

void main() {
  v_color = unpack_color(color);
  gl_Position = vec4(pos_from_ui(pos), 0.0, 1.0);
}
