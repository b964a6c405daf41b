// The shadow filter's taps: 12 on a spiral of radius 1, to be turned per pixel and scaled to the filter radius.
const int SHADOW_PCF_TAPS = 12;
// Tap i of the unrotated spiral: f = i + 0.5 at radius sqrt(f / 12) and angle f x the golden angle 2.39996323.
const vec2 SHADOW_PCF_SPIRAL[SHADOW_PCF_TAPS] = vec2[](
    vec2(0.073969465, 0.190250322),
    vec2(-0.317060607, -0.156437116),
    vec2(0.438244045, -0.127575429),
    vec2(-0.280388527, 0.461572249),
    vec2(-0.119101671, -0.600678610),
    vec2(0.545667070, 0.400725320),
    vec2(-0.731675945, 0.079479417),
    vec2(0.521862444, -0.593851488),
    vec2(0.017390777, 0.841445717),
    vec2(-0.614450338, -0.643519580),
    vec2(0.933323560, 0.062507058),
    vec2(-0.764417965, 0.611554174));

// The spiral's turn at a pixel, a noise of its position. The tap at (cos(angle + a), sin(angle + a)) x r is the
// unrotated tap turned by `angle`: one cosine and one sine per fragment instead of one per tap.
mat2 shadow_spiral_turn(vec2 pixel) {
  float angle = 2.0 * 3.14159265 * fract(52.9829189 * fract(dot(pixel, vec2(0.06711056, 0.08467))));
  return mat2(cos(angle), sin(angle), -sin(angle), cos(angle));
}
