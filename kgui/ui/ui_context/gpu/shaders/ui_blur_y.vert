#version 450
#extension GL_GOOGLE_include_directive : require
#define BLUR_PASS_POS pos_y
#include "ui_blur_vertex.glsl"
