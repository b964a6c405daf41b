#version 450
#extension GL_GOOGLE_include_directive : require
// Plain balls (their fragment stage interpolates per sample).
#include "lit.vert.glsl"
