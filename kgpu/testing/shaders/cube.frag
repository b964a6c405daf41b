#version 450
layout(location = 0) in vec3 v_normal;
layout(location = 0) out vec4 out_color;

void main() {
  float light = 0.3 + 0.7 * max(dot(normalize(v_normal), normalize(vec3(0.3, 1.0, 0.5))), 0.0);
  out_color = vec4(vec3(0.8, 0.6, 0.4) * light, 1.0);
}
