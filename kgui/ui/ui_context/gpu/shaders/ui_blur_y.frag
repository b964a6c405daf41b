#version 450
#extension GL_GOOGLE_include_directive : require
#define BLUR_AXIS 1
#include "ui_blur_fragment.glsl"
