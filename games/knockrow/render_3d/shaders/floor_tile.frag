#version 450
#extension GL_GOOGLE_include_directive : require
// The benchmark floor's tile: one shadow map tap.
#include "floor_lit.frag.glsl"
