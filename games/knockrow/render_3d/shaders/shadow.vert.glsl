// Depth-only drawing of instances into the shadow map of the cascade bound at group 1.
#include "shadow_env.glsl"

layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
#include "instance.glsl"

void main() { gl_Position = shadow_env.light_view_proj * (instance_trans() * vec4(position, 1.0)); }
