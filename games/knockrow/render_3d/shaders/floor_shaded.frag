#version 450
#extension GL_GOOGLE_include_directive : require
// The benchmark floor's tile and ground with the scene's shadow filter.
#define SCENE_TAPS
#include "floor_lit.frag.glsl"
