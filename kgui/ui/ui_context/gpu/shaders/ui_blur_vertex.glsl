// One pass of the separable blur: BLUR_PASS_POS names the input position of the pass.
#include "ui_meta.glsl"
layout(location = 0) in uint blur_idx;
layout(location = 1) in vec2 pos_x;
layout(location = 2) in vec2 pos_y;
layout(location = 0) flat out uint v_blur_idx;
layout(location = 1) out vec2 v_pos;

void main() {
  v_blur_idx = blur_idx;
  v_pos = BLUR_PASS_POS;
  gl_Position = vec4(pos_from_ui(BLUR_PASS_POS), 0.0, 1.0);
}
