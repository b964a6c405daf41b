#version 450
#extension GL_GOOGLE_include_directive : require
// Plain tiles.
#include "lit.vert.glsl"
