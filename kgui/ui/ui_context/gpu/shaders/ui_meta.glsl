// The window's UiMeta and the helpers every UI program shares. Widgets record in logical units from the
// top-left corner with y down; clip space has y up.
layout(set = 0, binding = 0) uniform UiMeta {
  vec2 r;      // logical units to clip-space units
  vec2 r_tex;  // logical units to texture coordinates over the window
} ui_meta;

vec2 pos_from_ui(vec2 p) { return vec2(p.x * ui_meta.r.x - 1.0, 1.0 - p.y * ui_meta.r.y); }

vec2 pos_tex_from_ui(vec2 p) { return p * ui_meta.r_tex; }

// A packed colour: red in the least significant byte.
vec4 unpack_color(uint c) {
  return vec4(float(c & 255u), float((c >> 8) & 255u), float((c >> 16) & 255u), float(c >> 24)) / 255.0;
}
