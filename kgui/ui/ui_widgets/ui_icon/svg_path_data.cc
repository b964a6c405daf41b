/*
 * Turns SVG path text into absolute segments in a single left-to-right pass. A cursor over the
 * text hands out numbers and flags, while the parse loop keeps the current point, the contour's
 * start and the last control point, against which relative, closing and smooth commands are
 * resolved. Arcs are converted to cubics as they are met. The first syntax error ends the parse
 * and is returned in place of the segments, so a caller gets the whole path or none of it.
 */
#include "kgui/ui/ui_widgets/ui_icon/svg_path_data.h"

#include <fmt/format.h>

#include <cmath>
#include <numbers>

namespace kgui {
namespace {

using Kind = SvgSegment::Kind;

bool is_wsp(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Cursor over the path text. It holds only a view, so the text must outlive it. number() and
// flag() also consume the separator after them, which leaves the cursor at the next token.
class Reader {
 public:
  explicit Reader(std::string_view d) : d_(d) {}

  void skip_wsp() {
    while (at_ < d_.size() && is_wsp(d_[at_])) ++at_;
  }
  // White space, then at most one comma and the white space after it.
  void skip_separator() {
    skip_wsp();
    if (at_ < d_.size() && d_[at_] == ',') {
      ++at_;
      skip_wsp();
    }
  }
  bool done() {
    skip_wsp();
    return at_ >= d_.size();
  }
  // The end of the text reads as '\0', which is no digit, sign or command letter, so the scanning
  // code needs no bounds checks of its own.
  char peek() const { return at_ < d_.size() ? d_[at_] : '\0'; }
  // Unchecked: call it only when done() has just answered false.
  char take() { return d_[at_++]; }
  bool starts_number() const {
    char c = peek();
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.';
  }

  // sign? (digits ('.' digits?)? | '.' digits) exponent?
  std::expected<float, std::string> number() {
    skip_wsp();
    size_t start = at_;
    if (peek() == '+' || peek() == '-') ++at_;
    size_t int_digits = digits();
    size_t frac_digits = 0;
    // A second dot or a sign ends the number, so ".5-.5" reads as 0.5 and then -0.5.
    if (peek() == '.') {
      ++at_;
      frac_digits = digits();
    }
    if (int_digits + frac_digits == 0) return std::unexpected(expected("a number", start));
    if (peek() == 'e' || peek() == 'E') {
      size_t mark = at_++;
      if (peek() == '+' || peek() == '-') ++at_;
      if (digits() == 0) at_ = mark;  // an "e" without digits is not part of the number
    }
    // strtof needs a terminated string, which a view is not; the copy also stops it from reading
    // past the characters scanned above.
    std::string text(d_.substr(start, at_ - start));
    float v = std::strtof(text.c_str(), nullptr);
    // A value beyond float's range reads as infinity, which no later arithmetic could recover from.
    if (!std::isfinite(v)) return std::unexpected(expected("a number within range", start));
    skip_separator();
    return v;
  }
  // Takes exactly one character, because flags may be written without separators: "0110" in an arc
  // is the flags 0 and 1, then the number 10.
  std::expected<bool, std::string> flag() {
    skip_wsp();
    size_t start = at_;
    char c = peek();
    if (c != '0' && c != '1') return std::unexpected(expected("a flag (0 or 1)", start));
    ++at_;
    skip_separator();
    return c == '1';
  }
  std::string expected(const char* what, size_t where) const {
    return fmt::format("invalid path data at byte {}: expected {}", where, what);
  }
  size_t at() const { return at_; }

 private:
  size_t digits() {
    size_t n = 0;
    while (peek() >= '0' && peek() <= '9') ++at_, ++n;
    return n;
  }
  std::string_view d_;
  size_t at_ = 0;
};

// The cubic pieces of an elliptical arc from `from` to `to` (SVG's endpoint form, radii corrected as SVG
// prescribes), each at most a quarter turn.
void arc_to_cubics(SvgPoint from, float rx, float ry, float angle_deg, bool large, bool sweep, SvgPoint to,
                   std::vector<SvgSegment>& out) {
  if (from == to) return;
  rx = std::fabs(rx);
  ry = std::fabs(ry);
  if (rx == 0 || ry == 0) {
    out.push_back({Kind::Line, {to}});
    return;
  }
  const double phi = angle_deg * std::numbers::pi / 180.0;
  const double cs = std::cos(phi), sn = std::sin(phi);
  const double dx2 = (from.x - to.x) / 2.0, dy2 = (from.y - to.y) / 2.0;
  // Half the chord, turned into the ellipse's own axes. With the chord's middle as origin, the arc
  // runs from (x1p, y1p) to (-x1p, -y1p).
  const double x1p = cs * dx2 + sn * dy2, y1p = -sn * dx2 + cs * dy2;
  double rxs = double(rx) * rx, rys = double(ry) * ry;
  // Above 1, the radii cannot span the chord. From (0, 0) to (10, 0) with radii 1, x1p is -5 and
  // lambda 25, so both radii grow by 5.
  const double lambda = x1p * x1p / rxs + y1p * y1p / rys;
  double r_x = rx, r_y = ry;
  if (lambda > 1) {
    r_x *= std::sqrt(lambda);
    r_y *= std::sqrt(lambda);
    rxs = r_x * r_x;
    rys = r_y * r_y;
  }
  double num = rxs * rys - rxs * y1p * y1p - rys * x1p * x1p;
  double den = rxs * y1p * y1p + rys * x1p * x1p;
  // After the radii have grown, num is zero up to rounding; the max keeps a tiny negative from
  // turning into a NaN.
  double coef = den == 0 ? 0 : std::sqrt(std::max(0.0, num / den));
  // Two ellipses pass through both ends, and the sign picks one. From (10, 0) to (0, 10) with
  // radius 10, coef is 1: differing flags give the centre (0, 0), equal ones (10, 10).
  if (large == sweep) coef = -coef;
  const double cxp = coef * r_x * y1p / r_y, cyp = -coef * r_y * x1p / r_x;
  const double cx = cs * cxp - sn * cyp + (from.x + to.x) / 2.0;
  const double cy = sn * cxp + cs * cyp + (from.y + to.y) / 2.0;
  auto angle = [](double ux, double uy, double vx, double vy) {
    return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  };
  const double ux = (x1p - cxp) / r_x, uy = (y1p - cyp) / r_y;
  const double vx = (-x1p - cxp) / r_x, vy = (-y1p - cyp) / r_y;
  double theta = angle(1, 0, ux, uy);
  double delta = angle(ux, uy, vx, vy);
  // atan2 answers the short way round; a full turn is added or taken when its direction disagrees
  // with the sweep flag. A quarter of +90 degrees without sweep becomes -270, hence three pieces.
  if (!sweep && delta > 0) delta -= 2 * std::numbers::pi;
  if (sweep && delta < 0) delta += 2 * std::numbers::pi;
  // Must stay ahead of the piece count, since converting a NaN to int is undefined.
  if (!std::isfinite(delta)) {
    // An end point that overflowed (relative steps summed past float's range): the line leaves the path without
    // finite bounds, which building it reports.
    out.push_back({Kind::Line, {to}});
    return;
  }
  // The 1e-9 keeps a quarter turn that rounded slightly upwards from being split in two.
  const int pieces = std::max(1, int(std::ceil(std::fabs(delta) / (std::numbers::pi / 2) - 1e-9)));
  const double step = delta / pieces;
  const double k = 4.0 / 3.0 * std::tan(step / 4);
  // The ellipse's point at t, moved by (ox, oy) in unit-circle terms: the controls are the points plus k times
  // the tangent (-sin t, cos t).
  auto point = [&](double t, double ox, double oy) {
    double x = r_x * (std::cos(t) + ox), y = r_y * (std::sin(t) + oy);
    return SvgPoint{float(cs * x - sn * y + cx), float(sn * x + cs * y + cy)};
  };
  for (int i = 0; i < pieces; ++i) {
    double t0 = theta + step * i, t1 = t0 + step;
    SvgPoint c1 = point(t0, -k * std::sin(t0), k * std::cos(t0));
    SvgPoint c2 = point(t1, k * std::sin(t1), -k * std::cos(t1));
    // The last piece ends on `to` itself, so rounding leaves no gap before the next segment.
    SvgPoint end = i + 1 == pieces ? to : point(t1, 0, 0);
    out.push_back({Kind::Cubic, {c1, c2, end}});
  }
}

}  // namespace

std::expected<std::vector<SvgSegment>, std::string> parse_svg_path_data(std::string_view d) {
  std::vector<SvgSegment> out;
  Reader r(d);
  SvgPoint cur{}, start{}, last_ctrl{};
  char prev = 0;  // the previous command, upper case
  char cmd = 0;
  while (!r.done()) {
    size_t cmd_at = r.at();
    char c = r.peek();
    // A number in place of a letter repeats the previous command. Z is excluded because it reads
    // no arguments: repeating it would consume nothing and never end.
    if (std::string_view("MmLlHhVvCcSsQqTtAaZz").find(c) != std::string_view::npos) {
      cmd = r.take();
    } else if (cmd == 0 || !r.starts_number() || cmd == 'Z' || cmd == 'z') {
      return std::unexpected(r.expected(cmd == 0 ? "a move command" : "a command", cmd_at));
    }
    if (out.empty() && cmd != 'M' && cmd != 'm') return std::unexpected(r.expected("a move command", cmd_at));
    const bool rel = cmd >= 'a';
    const char up = static_cast<char>(rel ? cmd - 32 : cmd);
    auto num = [&]() { return r.number(); };
    auto pt = [&]() -> std::expected<SvgPoint, std::string> {
      auto x = num();
      if (!x) return std::unexpected(x.error());
      auto y = num();
      if (!y) return std::unexpected(y.error());
      // `cur` moves only after a command's points are all read, so the three points of a relative
      // curve share one origin.
      return rel ? SvgPoint{cur.x + *x, cur.y + *y} : SvgPoint{*x, *y};
    };
// Expands to two statements and declares `var` in the enclosing scope, so it needs a braced block
// around it.
#define K_TRY(var, expr) \
  auto var = (expr);     \
  if (!var) return std::unexpected(std::move(var.error()))
    switch (up) {
      case 'M': {
        K_TRY(p, pt());
        out.push_back({Kind::Move, {*p}});
        cur = start = *p;
        cmd = rel ? 'l' : 'L';  // further pairs are lines
        break;
      }
      case 'L': {
        K_TRY(p, pt());
        out.push_back({Kind::Line, {*p}});
        cur = *p;
        break;
      }
      case 'H': {
        K_TRY(x, num());
        cur.x = rel ? cur.x + *x : *x;
        out.push_back({Kind::Line, {cur}});
        break;
      }
      case 'V': {
        K_TRY(y, num());
        cur.y = rel ? cur.y + *y : *y;
        out.push_back({Kind::Line, {cur}});
        break;
      }
      case 'C':
      case 'S': {
        SvgPoint c1;
        if (up == 'C') {
          K_TRY(p, pt());
          c1 = *p;
        } else {
          // Mirrors the previous cubic's second control about the current point: control (3, 4)
          // and end (5, 6) give (7, 8).
          c1 = (prev == 'C' || prev == 'S') ? SvgPoint{2 * cur.x - last_ctrl.x, 2 * cur.y - last_ctrl.y} : cur;
        }
        K_TRY(c2, pt());
        K_TRY(end, pt());
        out.push_back({Kind::Cubic, {c1, *c2, *end}});
        last_ctrl = *c2;
        cur = *end;
        break;
      }
      case 'Q':
      case 'T': {
        SvgPoint q;
        if (up == 'Q') {
          K_TRY(p, pt());
          q = *p;
        } else {
          q = (prev == 'Q' || prev == 'T') ? SvgPoint{2 * cur.x - last_ctrl.x, 2 * cur.y - last_ctrl.y} : cur;
        }
        K_TRY(end, pt());
        out.push_back({Kind::Quad, {q, *end}});
        // Stored for T as well, since a chain of T commands mirrors each derived control in turn.
        last_ctrl = q;
        cur = *end;
        break;
      }
      case 'A': {
        K_TRY(rx, num());
        K_TRY(ry, num());
        K_TRY(angle, num());
        K_TRY(large, r.flag());
        K_TRY(sweep, r.flag());
        K_TRY(end, pt());
        arc_to_cubics(cur, *rx, *ry, *angle, *large, *sweep, *end, out);
        cur = *end;
        break;
      }
      case 'Z': {
        out.push_back({Kind::Close, {}});
        cur = start;
        r.skip_separator();
        break;
      }
    }
#undef K_TRY
    prev = up;
  }
  return out;
}

}  // namespace kgui
