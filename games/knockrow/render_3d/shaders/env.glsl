// Group 0, binding 0: the camera and the fixed lighting of the scene.
layout(set = 0, binding = 0) uniform ExtendedUniform {
  mat4 camera_transform;  // view-projection
  vec4 camera_pos;
  vec4 light_dir;         // towards the sun; w = sun intensity
  vec4 light_color;       // w = ambient strength
  vec4 ambient_sky;
  vec4 ambient_ground;
  vec4 fill_light;        // direction; w = fill strength
  vec4 near_fade;         // x, y: distances where the near fade starts and ends
} env;

const float PI = 3.14159265;

// Pushes colours 6 % away from grey; the colour target clamps.
const float COLOR_SATURATION = 1.06;
vec3 saturate(vec3 c) {
  float luma = dot(c, vec3(0.2126, 0.7152, 0.0722));
  return mix(vec3(luma), c, COLOR_SATURATION);
}
