#version 450
#extension GL_GOOGLE_include_directive : require
// Coloured tiles and balls into a shadow map.
#define COLOR_INSTANCE
#include "shadow.vert.glsl"
