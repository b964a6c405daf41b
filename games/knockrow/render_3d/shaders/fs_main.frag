#version 450
#extension GL_GOOGLE_include_directive : require
// The ground: opaque.
#include "lit.frag.glsl"
