#version 450
#extension GL_GOOGLE_include_directive : require
// The ground.
#define STATIC_MESH
#include "lit.vert.glsl"
