#version 450
#extension GL_GOOGLE_include_directive : require
// Tiles: faded near the camera.
#define NEAR_FADE
#include "lit.frag.glsl"
