// The lit surfaces' fragment stage. NEAR_FADE: surfaces close to the camera fade out. PER_SAMPLE: the
// normal and the shadow coordinate are interpolated per sample (the balls' curved surface).
#include "lighting.glsl"

#ifdef PER_SAMPLE
#define INTERPOLATION sample
#else
#define INTERPOLATION
#endif

layout(location = 0) in vec3 in_pos;
layout(location = 1) INTERPOLATION in vec3 in_normal;
layout(location = 2) in vec3 in_light_color;
layout(location = 3) INTERPOLATION in vec4 in_shadow_coord;

layout(location = 0) out vec4 out_color;

void main() {
  vec3 color = shade_common(in_pos, in_normal, in_light_color, in_shadow_coord, gl_FragCoord.xy);
#ifdef NEAR_FADE
  out_color = vec4(color, near_fade_alpha(in_pos));
#else
  out_color = vec4(color, 1.0);
#endif
}
