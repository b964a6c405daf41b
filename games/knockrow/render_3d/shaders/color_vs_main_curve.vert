#version 450
#extension GL_GOOGLE_include_directive : require
// Coloured balls (their fragment stage interpolates per sample).
#define COLOR_INSTANCE
#include "lit.vert.glsl"
