#version 450
#extension GL_GOOGLE_include_directive : require
// Coloured tiles.
#define BOX_FACES
#define COLOR_INSTANCE
#include "lit.vert.glsl"
