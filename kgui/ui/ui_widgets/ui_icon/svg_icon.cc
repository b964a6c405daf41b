/*
 * Turns the text of an SVG icon into a square coverage mask, with pugixml reading the document and
 * cairo painting it. SvgIcon::parse gathers the attributes of the root and its paths and checks
 * them before it makes a surface. Each path's data then goes through parse_svg_path_data into a
 * BuiltPath, which tidies the segments and hands them to cairo to be stroked or filled. The paths
 * share one A8 surface, and its rows reach `out` only after the last path has succeeded, so an
 * error midway leaves no partial mask.
 */
#include "kgui/ui/ui_widgets/ui_icon/svg_icon.h"

#include <cairo.h>
#include <fmt/format.h>
#include <pugixml.hpp>

#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>

#include "kgui/ui/ui_widgets/ui_icon/svg_path_data.h"
#include "klib/utils/array_utils/utf8_bytes.h"

namespace kgui {
namespace {

using Error = std::unexpected<std::string>;

// The listed attributes of one element, each read once.
template <size_t N>
struct Attributes {
  // The position of a name here is the index of its value, so the list must keep the order of the
  // enum used to look values up.
  std::array<const char*, N> names;
  std::array<std::optional<std::string>, N> values{};

  std::expected<void, std::string> read(const pugi::xml_node& node) {
    for (const pugi::xml_attribute& a : node.attributes()) {
      for (size_t i = 0; i < N; ++i) {
        if (std::string_view(a.name()) != names[i]) continue;
        // Without this check a later value would silently replace the first. Attributes that are
        // not listed pass unnoticed, repeated or not.
        if (values[i]) return Error(fmt::format("duplicate field `@{}`", names[i]));
        values[i] = a.value();
      }
    }
    return {};
  }
  const std::optional<std::string>& operator[](size_t i) const { return values[i]; }
};

// Indices into the name lists that parse passes to Attributes; a new entry needs the same place in
// both, and the template's count raised with it.
enum Root : size_t { kWidth, kHeight, kViewBox, kStroke, kStrokeWidth, kLineCap, kLineJoin };
enum PathAttr : size_t { kD, kFillRule, kPathStroke, kPathStrokeWidth, kPathLineCap, kPathLineJoin };

using RootAttributes = Attributes<7>;
using PathAttributes = Attributes<6>;

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A decimal number at the start of `text` (sign, digits, fraction, exponent); its length in `used`.
std::optional<double> leading_number(std::string_view text, size_t& used) {
  size_t at = 0;
  auto digits = [&] {
    size_t n = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at, ++n;
    return n;
  };
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  size_t whole = digits(), frac = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    frac = digits();
  }
  // One digit on either side of the point is enough: ".5" and "5." are numbers, while "." and "-"
  // are not.
  if (whole + frac == 0) return std::nullopt;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    size_t mark = at++;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    // An "e" with no digits after it is not an exponent, so the scan steps back to it: "3em" reads
    // as 3 with `used` at 1.
    if (digits() == 0) at = mark;
  }
  used = at;
  // strtod needs a terminated string, which a view does not promise, hence the copy. The scan
  // above has already cut the text to plain decimal form, so the words and hexadecimal forms
  // strtod also knows cannot get in.
  return std::strtod(std::string(text.substr(0, at)).c_str(), nullptr);
}

// The four numbers of a viewBox, separated by runs of commas and white space; text after the fourth is ignored.
std::expected<std::array<float, 4>, std::string> parse_view_box(std::string_view text) {
  std::array<float, 4> out{};
  size_t at = 0;
  for (size_t i = 0; i < 4; ++i) {
    // Separators are skipped only between numbers, so a viewBox that begins with a space fails on
    // its first number.
    if (i > 0) {
      size_t sep = at;
      while (at < text.size() && (text[at] == ',' || is_xml_space(text[at]))) ++at;
      // "0 0 24-24" stops here, since the sign directly follows a digit. At the end of the text
      // the check lets go, so that "0 0 24" gets the message about four numbers instead.
      if (at == sep && at < text.size())
        return Error(fmt::format("invalid viewBox {:?}: numbers must be separated", text));
    }
    size_t used = 0;
    auto n = leading_number(text.substr(at), used);
    if (!n) return Error(fmt::format("invalid viewBox {:?}: expected four numbers", text));
    out[i] = static_cast<float>(*n);
    at += used;
  }
  return out;
}

// Answers a view into the caller's text, which must outlive it.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && is_xml_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_xml_space(s.back())) s.remove_suffix(1);
  return s;
}

// A path as a rasteriser takes it: moves start contours, a move right after a move replaces it, a drawing
// segment after a close starts again at the contour's first point, and a close is never doubled.
struct BuiltPath {
  std::vector<SvgSegment> verbs;

  // For a move to A, a line to B, a close and a line to C, the verbs become move A, line B, close,
  // move A, line C. Callers that fill `verbs` by another way would lose these rules.
  void add(const SvgSegment& s) {
    using Kind = SvgSegment::Kind;
    if (s.kind == Kind::Move) {
      if (!verbs.empty() && verbs.back().kind == Kind::Move) {
        // Two moves in a row leave a single verb, which is why parse can tell a path that draws
        // nothing by its having fewer than two.
        verbs.back() = s;
      } else {
        verbs.push_back(s);
      }
      last_move = s.p[0];
      move_pending = false;
      return;
    }
    if (s.kind == Kind::Close) {
      if (!verbs.empty() && verbs.back().kind != Kind::Close) verbs.push_back(s);
      // Set even when the close itself was dropped; the next move clears it, and the next drawing
      // segment turns it into a move to `last_move`.
      move_pending = true;
      return;
    }
    if (move_pending) verbs.push_back({Kind::Move, {last_move}});
    move_pending = false;
    verbs.push_back(s);
  }

  // Looks at every point a segment holds, whatever its kind, so that no NaN or infinity is handed
  // to cairo.
  bool finite() const {
    for (const SvgSegment& s : verbs) {
      for (const SvgPoint& p : s.p) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
      }
    }
    return true;
  }

  void emit(cairo_t* cr) const {
    using Kind = SvgSegment::Kind;
    cairo_new_path(cr);
    // Follows the end of the last segment, because a quadratic curve needs its starting point to
    // be rewritten as a cubic.
    SvgPoint cur{};
    for (const SvgSegment& s : verbs) {
      switch (s.kind) {
        case Kind::Move: cairo_move_to(cr, s.p[0].x, s.p[0].y), cur = s.p[0]; break;
        case Kind::Line: cairo_line_to(cr, s.p[0].x, s.p[0].y), cur = s.p[0]; break;
        case Kind::Quad: {
          // The cubic with the same curve: controls two thirds of the way from each end to the quad's control.
          const SvgPoint q = s.p[0], e = s.p[1];
          // From (0, 0) with control (3, 3) and end (6, 0), the cubic's controls are (2, 2) and
          // (4, 2).
          cairo_curve_to(cr, cur.x + 2.0 / 3 * (q.x - cur.x), cur.y + 2.0 / 3 * (q.y - cur.y),
                         e.x + 2.0 / 3 * (q.x - e.x), e.y + 2.0 / 3 * (q.y - e.y), e.x, e.y);
          cur = e;
          break;
        }
        case Kind::Cubic:
          cairo_curve_to(cr, s.p[0].x, s.p[0].y, s.p[1].x, s.p[1].y, s.p[2].x, s.p[2].y);
          cur = s.p[2];
          break;
        // `cur` may stay as it is: add puts a move before any segment drawn after a close, and
        // that move sets it again.
        case Kind::Close: cairo_close_path(cr); break;
      }
    }
  }

 private:
  SvgPoint last_move{};
  bool move_pending = false;
};

struct CairoDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// Presence decides, so even an empty value on the path hides the root's. The result refers to one
// of the arguments and must not outlive them.
const std::optional<std::string>& either(const std::optional<std::string>& own,
                                         const std::optional<std::string>& root) {
  return own ? own : root;
}

}  // namespace

std::expected<void, std::string> SvgIcon::parse(std::span<const uint8_t> document, uint32_t size,
                                                std::vector<uint8_t>& out) {
  // Cleared before the first check, so every error return below leaves it empty.
  out.clear();
  if (!klib::utf8_valid(document)) return Error("the SVG document is not valid UTF-8");
  if (size < 1 || size > kMaxSvgIconSize) {
    return Error(fmt::format("icon size {} is outside 1 to {}", size, kMaxSvgIconSize));
  }

  pugi::xml_document xml;
  pugi::xml_parse_result parsed =
      xml.load_buffer(document.data(), document.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) return Error(fmt::format("invalid XML at byte {}: {}", parsed.offset, parsed.description()));
  pugi::xml_node root = xml.document_element();
  if (!root) return Error("invalid XML: no root element");
  RootAttributes root_attrs{
      {"width", "height", "viewBox", "stroke", "stroke-width", "stroke-linecap", "stroke-linejoin"}};
  if (auto r = root_attrs.read(root); !r) return r;
  std::vector<PathAttributes> paths;
  for (const pugi::xml_node& child : root.children("path")) {
    // The reference holds only until the next emplace_back, which may move the elements.
    PathAttributes& attrs = paths.emplace_back(
        PathAttributes{{"d", "fill-rule", "stroke", "stroke-width", "stroke-linecap", "stroke-linejoin"}});
    if (auto r = attrs.read(child); !r) return r;
  }
  // Width and height only have to be present; their values are not used. The drawing scale comes
  // from the viewBox width alone.
  for (Root required : {kWidth, kHeight, kViewBox}) {
    if (!root_attrs[required]) return Error(fmt::format("missing field `@{}`", root_attrs.names[required]));
  }
  if (paths.empty()) return Error("missing field `path`");
  for (const PathAttributes& p : paths) {
    if (!p[kD]) return Error("missing field `@d`");
  }

  auto view_box = parse_view_box(*root_attrs[kViewBox]);
  if (!view_box) return std::unexpected(view_box.error());
  const float vb_width = (*view_box)[2];
  const float scale = static_cast<float>(size) / vb_width;
  // A width of 0, or one so small that the division overflows, gives an infinite scale, and a
  // negative width a negative one. A 24 wide viewBox at size 48 gives 2.
  if (!std::isfinite(scale) || scale <= 0) {
    return Error(fmt::format("invalid viewBox {:?}: the width must be above 0", *root_attrs[kViewBox]));
  }

  std::unique_ptr<cairo_surface_t, CairoDeleter> surface(
      cairo_image_surface_create(CAIRO_FORMAT_A8, static_cast<int>(size), static_cast<int>(size)));
  // cairo_create on a failed surface answers a context in an error state, so the one status check
  // covers both. Declared after the surface, the context is also released before it.
  std::unique_ptr<cairo_t, CairoDeleter> cr(cairo_create(surface.get()));
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return Error("cannot make the icon's pixel map");
  // The scale applies to line widths too: a stroke 2 units wide covers 4 pixels at scale 2.
  cairo_scale(cr.get(), scale, scale);
  cairo_set_source_rgba(cr.get(), 0, 0, 0, 1);

  for (const PathAttributes& p : paths) {
    const std::string& d = *p[kD];
    auto segments = parse_svg_path_data(d);
    if (!segments) return std::unexpected(segments.error());
    BuiltPath path;
    for (const SvgSegment& s : *segments) path.add(s);
    // Catches empty path data and a lone move such as "M5 5", neither of which has anything to
    // draw.
    if (path.verbs.size() < 2 || !path.finite()) return Error("Failed to build svg path: " + d);
    path.emit(cr.get());

    bool stroked = p[kPathStrokeWidth] || root_attrs[kStrokeWidth] || p[kPathStroke] || root_attrs[kStroke];
    if (!stroked) {
      // The attribute is compared untrimmed, and a missing one equals no text, so both cases fall
      // to the winding rule.
      cairo_set_fill_rule(cr.get(), p[kFillRule] == "evenodd" ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
      cairo_fill(cr.get());
      continue;
    }
    double width = 1.0;
    if (const auto& text = either(p[kPathStrokeWidth], root_attrs[kStrokeWidth])) {
      std::string_view t = trimmed(*text);
      size_t used = 0;
      auto n = leading_number(t, used);
      if (!n) return Error(fmt::format("invalid stroke-width {:?}", *text));
      // Other text after the number is ignored, so "3px" is 3. A "%" multiplies by the viewBox
      // width without dividing by a hundred: "0.1%" of 24 is 2.4.
      width = t.substr(used).find('%') != std::string_view::npos ? *n * vb_width : *n;
    }
    cairo_set_line_width(cr.get(), static_cast<float>(width));
    const auto& cap = either(p[kPathLineCap], root_attrs[kLineCap]);
    std::string_view cap_text = cap ? trimmed(*cap) : "";
    // An unknown or missing value falls back to butt, as the join below falls back to miter.
    cairo_set_line_cap(cr.get(), cap_text == "round"    ? CAIRO_LINE_CAP_ROUND
                                 : cap_text == "square" ? CAIRO_LINE_CAP_SQUARE
                                                        : CAIRO_LINE_CAP_BUTT);
    const auto& join = either(p[kPathLineJoin], root_attrs[kLineJoin]);
    std::string_view join_text = join ? trimmed(*join) : "";
    cairo_set_line_join(cr.get(), join_text == "round"   ? CAIRO_LINE_JOIN_ROUND
                                  : join_text == "bevel" ? CAIRO_LINE_JOIN_BEVEL
                                                         : CAIRO_LINE_JOIN_MITER);
    // 4 is SVG's default limit, whereas cairo starts with 10 and would keep longer spikes on sharp
    // corners.
    cairo_set_miter_limit(cr.get(), 4.0);
    cairo_stroke(cr.get());
  }

  // Cairo asks for a flush before the pixels are read directly, so that pending drawing is in
  // them.
  cairo_surface_flush(surface.get());
  const uint8_t* data = cairo_image_surface_get_data(surface.get());
  // Rows may be padded, so the distance between them can exceed `size`. Copying by stride and
  // taking `size` bytes of each leaves the padding out.
  const int stride = cairo_image_surface_get_stride(surface.get());
  out.reserve(size_t(size) * size);
  for (uint32_t y = 0; y < size; ++y)
    out.insert(out.end(), data + size_t(y) * stride, data + size_t(y) * stride + size);
  return {};
}

}  // namespace kgui
