#version 450
#extension GL_GOOGLE_include_directive : require
// Plain tiles.
#define BOX_FACES
#include "lit.vert.glsl"
