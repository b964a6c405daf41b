#version 450
#extension GL_GOOGLE_include_directive : require
// Plain tiles and balls into a shadow map.
#include "shadow.vert.glsl"
