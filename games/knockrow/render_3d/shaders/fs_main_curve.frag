#version 450
#extension GL_GOOGLE_include_directive : require
// Balls: faded near the camera, normal and shadow coordinate per sample.
#define NEAR_FADE
#define PER_SAMPLE
#include "lit.frag.glsl"
