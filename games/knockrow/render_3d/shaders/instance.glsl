// Per-instance model matrix (locations 2 to 5) and, with COLOR_INSTANCE, colour (location 6).
layout(location = 2) in vec4 trans_0;
layout(location = 3) in vec4 trans_1;
layout(location = 4) in vec4 trans_2;
layout(location = 5) in vec4 trans_3;
#ifdef COLOR_INSTANCE
layout(location = 6) in vec4 instance_color;
#endif

mat4 instance_trans() { return mat4(trans_0, trans_1, trans_2, trans_3); }
