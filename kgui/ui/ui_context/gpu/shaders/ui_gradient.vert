#version 450
#extension GL_GOOGLE_include_directive : require
#include "ui_meta.glsl"
layout(location = 0) in vec2 pos;
layout(location = 1) in uint stop_offset;
layout(location = 0) out vec2 v_ui_pos;
layout(location = 1) flat out uint v_stop_offset;

void main() {
  v_ui_pos = pos;
  v_stop_offset = stop_offset;
  gl_Position = vec4(pos_from_ui(pos), 0.0, 1.0);
}
