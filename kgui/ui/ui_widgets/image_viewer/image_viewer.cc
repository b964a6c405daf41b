/*
 * Shows a picture that can be zoomed and panned, with scroll strips and an optional tool bar.
 * Placement stores the area and fits the picture into it; events and animation frames then change
 * the zoom and pan in st, from which the geometry helpers derive the viewport, the pan range and
 * the image rectangle. Rendering keeps the buffer ids of the picture quad and the strips. Later
 * changes go through refresh_view, which patches those buffers and asks for a full render only
 * when the strips differ or their records are no longer valid.
 */
#include "kgui/ui/ui_widgets/image_viewer/image_viewer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "kgui/app_event/recognized_gesture.h"
#include "kgui/timer/ui_timer.h"
#include "kgui/ui/theme/ui_theme.h"
#include "kgui/ui/ui_context/gpu/alpha_bitmap.h"
#include "kgui/ui/ui_context/gpu/ui_pipelines.h"
#include "kgui/ui/ui_context/render_patches.h"
#include "kgui/ui/ui_styles/scrollbar_style.h"
#include "kgui/ui/ui_view/view_root.h"
#include "kgui/ui/ui_widget/size_rules.h"
#include "klib/macros/logger.h"

namespace kgui {
namespace {

// A zoom change smaller than this counts as none in set_zoom.
constexpr float kZoomEpsilon = 1.1920929e-7f;  // 2^-23
constexpr float kToolBarMargin = 10;
constexpr uint8_t kViewerTouchFlags = 0x70;

float clamp_zoom(float z) { return std::clamp(z, ImageViewer::kMinZoom, ImageViewer::kMaxZoom); }

// max(0, content * zoom - viewport); NaN counts as 0.
float pan_bound(float content, float zoom, float viewport) {
  // A picture 1000 wide at zoom 0.5 in a viewport 400 wide can pan by 500 - 400 = 100.
  const float m = content * zoom - viewport;
  return std::isnan(m) || m < 0 ? 0.0f : m;
}

// Swaps edges that have crossed, so an area smaller than its insets still gives sides that are not
// negative.
Rect normalised(Rect r) {
  return Rect{std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
              std::max(r.top, r.bottom)};
}

// The strips take their room from the right and bottom, so the viewport keeps the top left corner
// of the area.
Rect viewport_of(Rect area, ViewerStrips s) {
  return normalised(Rect{area.left, area.top, area.right - s.inset_x(), area.bottom - s.inset_y()});
}

// The negated comparisons make a NaN edge count as empty too.
bool area_empty(Rect a) { return !(a.right - a.left > 0) || !(a.bottom - a.top > 0); }

bool axis_moving(const ScrollMomentum& m) { return m.moving(); }

// Clears the remainders along with the moving flags, so a later drag or fling takes over nothing
// from the motion that was stopped.
void reset_axis(ScrollMomentum& m) {
  m.drag_tracker.clear();
  m.inertia = {};
  m.wheel = {};
  m.drag = {};
  m.dragging = false;
  m.bouncing = false;
  m.scroll_pos = 0;
  m.stretch_input = 0;
  m.stretch_v = 0;
  m.leftover = 0;
}

// The corner order has to match kQuadTexCoords entry by entry, or the picture would be drawn
// twisted.
std::array<Vec2, 4> quad_of(Rect r) {
  return {Vec2{r.left, r.top}, Vec2{r.left, r.bottom}, Vec2{r.right, r.top}, Vec2{r.right, r.bottom}};
}
constexpr std::array<Vec2, 4> kQuadTexCoords{Vec2{0, 0}, Vec2{0, 1}, Vec2{1, 0}, Vec2{1, 1}};

}  // namespace

// The flag held so far is aborted before it is overwritten, since this holder could not reach it
// afterwards. The self check keeps a move onto itself from aborting its own work.
AbortStateHolder& AbortStateHolder::operator=(AbortStateHolder&& other) noexcept {
  if (this != &other) {
    abort();
    flag_ = std::move(other.flag_);
  }
  return *this;
}

ViewerStrips viewer_strips(Rect area, std::optional<Size> picture, float zoom) {
  const float aw = area.right - area.left;
  const float ah = area.bottom - area.top;
  // An empty or NaN area, or no picture, needs no strips.
  if (!picture || !(aw > 0) || !(ah > 0)) return {};
  const float sw = picture->width * zoom;
  const float sh = picture->height * zoom;
  constexpr float k = ViewerStrips::kStrip;
  // A strip on one axis takes kStrip from the other, so the second axis is tested against the
  // shortened length. In an area 400 by 300, a zoomed picture of 500 by 300 overflows only in
  // width, yet the horizontal strip covers part of the height and so brings in the vertical one.
  if (sw > aw) return ViewerStrips{true, sh > ah - k};
  if (sh > ah) return ViewerStrips{sw > aw - k, true};
  return {};
}

// Both the recording in render_scrollbars and the patching in refresh_view get their points here,
// which keeps a patched strip in line with the recorded one. Positions and lengths are in layout
// units along the strip's own axis.
StripGeometry viewer_strip_geometry(const ScrollbarStyle& style, Rect track, bool horizontal, float pos,
                                    float content_len, float scale) {
  // The shared thumb is told along y at the box's right edge: a horizontal strip goes through it transposed.
  const Rect box = horizontal ? transposed(track) : track;
  std::vector<Vec2> thumb = thumb_strip(scrollbar_thumb(style, box, pos, content_len), style.thickness, scale);
  // Swapping x and y again brings the thumb back from the transposed box.
  if (horizontal) {
    for (Vec2& p : thumb) p = Vec2{p.y, p.x};
  }
  const auto corners = quad_of(track);
  return StripGeometry{std::vector<Vec2>(corners.begin(), corners.end()), std::move(thumb)};
}

// ANIMATION_FRAMES is left out of the interests here; it is added when a released drag leaves
// momentum and removed once that has run out.
ImageViewer::ImageViewer(ImageViewerProps p) : props(std::move(p)) {
  node.add_interest(UiNodeInterest::POINTER | UiNodeInterest::HOVER | UiNodeInterest::GESTURES |
                    UiNodeInterest::MAGNIFY);
  node.set_touch_flags(kViewerTouchFlags);
  if (props.show_tool_bar) {
    tool_bar_.child = make_image_viewer_tool_bar();
    node.mark_dirty(true);
  }
}

ImageViewer::~ImageViewer() { stop_animation(); }

std::string ImageViewer::debug() const {
  return fmt::format(
      "ImageViewer {{ ui_node: UiNode({:#x}), zoom: {}, pan_offset: ({}, {}), area: ({}, {}, {}, {}), "
      "has_picture: {}, has_texture: {}, tool_bar: {} }}",
      node.id(), st.zoom, st.pan_offset.x, st.pan_offset.y, st.area.left, st.area.top, st.area.right, st.area.bottom,
      picture_size().has_value(), st.texture != nullptr, tool_bar_.debug());
}

// The size is in unzoomed picture pixels. It is nullopt while st.specific holds neither a still
// nor an animated picture, and callers then skip fitting, panning and drawing.
std::optional<Size> ImageViewer::picture_size() const {
  if (const auto* s = std::get_if<StaticImageState>(&st.specific)) {
    return Size{static_cast<float>(s->width), static_cast<float>(s->height)};
  }
  if (const auto* a = std::get_if<AnimImageState>(&st.specific)) {
    return Size{static_cast<float>(a->task->width()), static_cast<float>(a->task->height())};
  }
  return std::nullopt;
}

Rect ImageViewer::viewport_rect() const { return viewport_of(st.area, strips()); }

Offset ImageViewer::max_pan() const {
  const std::optional<Size> pic = picture_size();
  if (!pic) return {};
  const Rect vp = viewport_rect();
  return Offset{pan_bound(pic->width, st.zoom, vp.right - vp.left),
                pan_bound(pic->height, st.zoom, vp.bottom - vp.top)};
}

// Clamps before comparing, so asking for more at the maximum zoom returns false. It only changes
// the state: on true the caller has to redraw.
bool ImageViewer::set_zoom(float z, Offset focus) {
  z = clamp_zoom(z);
  if (std::abs(z - st.zoom) < kZoomEpsilon) return false;
  apply_zoom(z, focus);
  return true;
}

// Keeps the picture point under focus where it is. The focus is relative to the viewport's top
// left, so callers with pointer coordinates subtract vp.left and vp.top first.
void ImageViewer::apply_zoom(float z, Offset focus) {
  const Rect vp = viewport_rect();
  const float old = st.zoom;
  st.zoom = z;
  const Size content = st.zoom_mgr.content_size;
  auto axis = [&](float f, float pan, float content_len, float view) {
    // f + pan is the point in the old zoomed picture, and dividing by old gives picture units.
    // From zoom 1 to 2 with focus 100 and pan 50, the new pan is 150 / 1 * 2 - 100 = 200, then
    // limited to the pan range. With 0 as the first argument of std::max, a NaN becomes 0.
    const float p = (f + pan) / old * z - f;
    return std::min(pan_bound(content_len, z, view), std::max(0.0f, p));
  };
  st.pan_offset = Offset{axis(focus.x, st.pan_offset.x, content.width, vp.right - vp.left),
                         axis(focus.y, st.pan_offset.y, content.height, vp.bottom - vp.top)};
}

bool ImageViewer::zoom_about_centre(float z) {
  const Rect vp = viewport_rect();
  const bool changed = set_zoom(z, Offset{(vp.right - vp.left) / 2, (vp.bottom - vp.top) / 2});
  // There is no context here to patch buffers through, so the change is shown by a full render.
  if (changed) node.schedule_render();
  return changed;
}

// Zoom gestures call this first; otherwise the momentum would go on moving a pan that the zoom is
// also changing. Cutting a motion short can leave the pan out of range, so it is clamped at once.
void ImageViewer::stop_motion() {
  reset_axis(st.momentum.x);
  reset_axis(st.momentum.y);
  node.remove_interest(UiNodeInterest::ANIMATION_FRAMES);
  const Offset m = max_pan();
  st.pan_offset = Offset{std::clamp(st.pan_offset.x, 0.0f, m.x), std::clamp(st.pan_offset.y, 0.0f, m.y)};
}

void ImageViewer::clamp_pan_when_idle() {
  // A drag or a running momentum may hold the pan past its bounds for a while, so clamping waits
  // until both have ended.
  if (st.is_dragging || axis_moving(st.momentum.x) || axis_moving(st.momentum.y)) return;
  // Without a picture the pan range is zero, and clamping to it would lose the current pan.
  if (area_empty(st.area) || !picture_size()) return;
  const Offset m = max_pan();
  st.pan_offset = Offset{std::clamp(st.pan_offset.x, 0.0f, m.x), std::clamp(st.pan_offset.y, 0.0f, m.y)};
}

void ImageViewer::fit() {
  const std::optional<Size> pic = picture_size();
  if (!pic) return;
  // Stored even if the area is still empty, because apply_zoom and the wheel handling take their
  // bounds from it. zoom_need_init is cleared only at the end, so after an early return place()
  // can try the fit again.
  st.zoom_mgr.content_size = *pic;
  if (area_empty(st.area)) return;
  // The fitted picture never overflows, so the fit is made in the whole area, whatever strips the zoom before
  // it needed: a reset from a zoomed-in view comes back to the same fit as the first one.
  const Rect vp = st.area;
  const float v = vp.right - vp.left;
  const float u = vp.bottom - vp.top;
  if (!(v > 0) || !(u > 0)) return;
  if (props.initial_zoom) {
    st.zoom = clamp_zoom(*props.initial_zoom);
  } else {
    const float a = pic->width / pic->height;
    // fw and fh are the largest size with the picture's aspect that fits the area, and the width
    // term keeps a tenth free. A picture of 800 by 400 in an area of 400 by 400 gives fw 400 and
    // fh 200, so the terms are 0.45 and 0.5 and the zoom is 0.45, unless kMinZoom is larger.
    const float fw = v / u >= a ? a * u : v;
    const float fh = a > v / u ? v / a : u;
    const float by_width = 0.9f * fw / pic->width;
    const float by_height = fh / pic->height;
    // A NaN first term yields the second.
    st.zoom = std::max(kMinZoom, std::isnan(by_width) ? by_height : std::min(by_width, by_height));
  }
  // A fitted picture is centred by image_rect and needs no pan. If initial_zoom makes it overflow,
  // the view starts at its top left corner.
  st.pan_offset = {};
  st.zoom_need_init = false;
  node.mark_dirty(false);
}

void ImageViewer::prepare(UiContextData& ctx) {
  if (UiWidget* bar = tool_bar()) visit_child_prepare(*bar, ctx);
}

// Takes the whole limits whatever the picture's size, so a new picture does not change the
// measured size.
UiLayoutInfo ImageViewer::measure(UiLayoutInfo limits, UiContextMeta&) { return limits; }

void ImageViewer::place(const UiWidgetRect& place, UiContextData& ctx) {
  register_placement(node, place, ctx);
  const Rect prev = st.area;
  // Must be set before fit() and place_tool_bar(), which both read it.
  st.area = place.reactive;
  const float dw = (st.area.right - st.area.left) - (prev.right - prev.left);
  const float dh = (st.area.bottom - st.area.top) - (prev.bottom - prev.top);
  // Only a change of size counts, not of position, and tiny ones are ignored: at scale 2 the
  // tolerance is 0.1 layout units. Once the user has zoomed or panned, a resize keeps their view.
  const float tolerance = 0.2f / ctx.meta.scale;
  if (st.zoom_need_init || (!st.user_adjusted && dw * dw + dh * dh > tolerance * tolerance)) fit();
  if (tool_bar()) place_tool_bar(ctx);
}

void ImageViewer::place_tool_bar(UiContextData& ctx) {
  UiWidget& bar = *tool_bar();
  const Rect visible = visible_area(ctx.meta);
  // Limited to the visible part of the area, so the bar stays in sight when the viewer is partly
  // scrolled away. Normalising keeps the sides from going negative where the margins take more
  // than there is.
  const Rect room = normalised(Rect{std::max(visible.left, st.area.left) + kToolBarMargin,
                                    std::max(visible.top, st.area.top) + kToolBarMargin,
                                    std::min(visible.right, st.area.right) - kToolBarMargin,
                                    std::min(visible.bottom, st.area.bottom) - kToolBarMargin});
  const UiLayoutInfo measured = visit_child_measure(
      bar, UiLayoutInfo{{room.left, room.top}, room.right - room.left, room.bottom - room.top}, ctx.meta);
  // Built back from the bottom right corner, which is why the bar has to be measured first.
  const Rect rect{room.right - measured.width, room.bottom - measured.height, room.right, room.bottom};
  const RectPair laid = visit_child_layout(bar, rect, ctx);
  visit_child_place(bar, placement_of(laid), ctx);
}

void ImageViewer::broadcast_message(AnyRef message) {
  if (UiWidget* bar = tool_bar()) bar->broadcast_message(message);
}

// ---- events and motion ----

WidgetEventControl ImageViewer::on_event(BoxedWidgetEvent event, UiWidgetAncestors&, UiContext& ctx) {
  if (const Offset* at = event.item.get<WidgetEventKind::PointerMove>()) {
    // Kept because a magnify event is handled without a position of its own and zooms about this
    // one.
    st.pointer_pos = *at;
    return WidgetEventControl::stop();
  }
  if (const Offset* wheel = event.item.get<WidgetEventKind::Scroll>()) {
    const Rect vp = viewport_rect();
    const Size content = st.zoom_mgr.content_size;
    const Offset old = st.pan_offset;
    const Offset next{
        std::min(pan_bound(content.width, st.zoom, vp.right - vp.left), std::max(0.0f, old.x - wheel->x)),
        std::min(pan_bound(content.height, st.zoom, vp.bottom - vp.top), std::max(0.0f, old.y - wheel->y))};
    if (next != old) {
      st.pan_offset = next;
      st.user_adjusted = true;
      refresh_view(ctx);
    }
    // What the pan could not absorb goes on to an enclosing scroller.
    if (wheel->x - (old.x - next.x) != 0 || wheel->y - (old.y - next.y) != 0) {
      // With pan 30 and a delta of 50 the pan stops at 0 and 20 is left over, so the event goes
      // on. A delta of 20 would be used up and stop here.
      return WidgetEventControl::bubble(std::move(event));
    }
    return WidgetEventControl::stop();
  }
  if (const Magnify* mag = event.item.get<WidgetEventKind::Magnify>()) {
    stop_motion();
    PinchZoomTracker& t = st.zoom_mgr.pinch_tracker;
    float target = st.zoom;
    // Deltas are summed and applied to the zoom the gesture began with. From zoom 1, deltas of 0.1
    // and 0.2 give 1.1 and then 1.3, and movement past a zoom limit still counts in the sum.
    if (mag->phase == 0) {
      t.base_zoom = st.zoom;
      t.is_active = true;
      t.accumulated_delta = mag->delta;
      target = (mag->delta + 1) * st.zoom;
    } else if (mag->phase == 1) {
      // A step without a start before it leaves the target at the current zoom, so nothing
      // changes.
      if (t.is_active) {
        t.accumulated_delta += mag->delta;
        target = (t.accumulated_delta + 1) * t.base_zoom;
      }
    } else if (t.is_active) {
      // Each remaining phase ends the gesture, with its own delta still counted.
      target = (mag->delta + t.accumulated_delta + 1) * t.base_zoom;
      t.is_active = false;
      t.accumulated_delta = 0;
    }
    const float z = clamp_zoom(target);
    if (z != st.zoom) {
      const Rect vp = viewport_rect();
      apply_zoom(z, Offset{st.pointer_pos.x - vp.left, st.pointer_pos.y - vp.top});
      st.user_adjusted = true;
      refresh_view(ctx);
    }
    return WidgetEventControl::stop();
  }
  if (const PlainPayload* pinch = event.item.get<WidgetEventKind::Pinch>()) {
    stop_motion();
    const uint32_t phase = pinch->form;
    if (phase == 0) {
      st.pinch_base_zoom = st.zoom;
      st.user_adjusted = true;
    } else if (phase != 2 && phase != 3) {
      const Rect vp = viewport_rect();
      const Offset focus{pinch->values[0] - vp.left, pinch->values[1] - vp.top};
      // values[2] is applied to the zoom saved at phase 0, not to the current one, so it acts as
      // the factor since the pinch began: a base of 2 and a factor of 1.5 ask for zoom 3.
      if (set_zoom(st.pinch_base_zoom * pinch->values[2], focus)) {
        st.user_adjusted = true;
        refresh_view(ctx);
      }
    }
    return WidgetEventControl::stop();
  }
  if (event.item.kind() == WidgetEventKind::Gesture) return on_gesture(std::move(event), ctx);
  return WidgetEventControl::stop();
}

WidgetEventControl ImageViewer::on_gesture(BoxedWidgetEvent event, UiContextData& ctx) {
  const GestureEvent* g = event.item.get<WidgetEventKind::Gesture>();
  if (g == nullptr || !g->gesture) return WidgetEventControl::stop();
  const GestureKind& kind = g->gesture->ty;
  if (const auto* start = std::get_if<gesture::RawDragStart>(&kind)) {
    if (start->samples.empty()) return WidgetEventControl::stop();
    const PointF p = start->samples.front().position;
    const ViewerStrips s = strips();
    // A drag start chooses one mode that the later drag events follow: vertical strip, horizontal
    // strip or the picture itself. The vertical test comes first, so it wins the corner where both
    // strips meet.
    if (s.v && p.x >= st.area.right - ViewerStrips::kStrip) {
      st.is_v_scrolling = true;
    } else if (s.h && p.y >= st.area.bottom - ViewerStrips::kStrip) {
      st.is_h_scrolling = true;
    } else {
      const uint64_t now = ui_clock_now();
      st.is_dragging = true;
      st.last_drag_pos = Offset{p.x, p.y};
      st.momentum.x.start_drag(st.pan_offset.x, now);
      st.momentum.y.start_drag(st.pan_offset.y, now);
      st.user_adjusted = true;
    }
    // Thumb drags are worked out from these start values rather than step by step, so travel past
    // an end is not lost: a pointer back at its start brings back the starting pan.
    st.drag_start = Offset{p.x, p.y};
    st.drag_start_pan = st.pan_offset;
    return WidgetEventControl::capture(node);
  }
  if (const auto* drag = std::get_if<gesture::RawDrag>(&kind)) {
    if (drag->samples.empty()) return WidgetEventControl::stop();
    const DragSample& last = drag->samples.back();
    if (st.is_dragging) {
      // Measured from the last sample of the previous event, so the samples in between are covered
      // by the sum.
      const float dx = last.position.x - st.last_drag_pos.x;
      const float dy = last.position.y - st.last_drag_pos.y;
      st.last_drag_pos = Offset{last.position.x, last.position.y};
      const Offset m = max_pan();
      if (st.momentum.drag_to(st.pan_offset.x, st.pan_offset.y, last.time_us, m.x, m.y, dx, dy)) refresh_view(ctx);
      st.user_adjusted = true;
    }
    const std::optional<Size> pic = picture_size();
    // The thumb maps the pointer's travel over the free track (T - T^2 / C) onto the pan range.
    auto thumb_pan = [&](float at, float start, float start_pan, float view, float content) -> std::optional<float> {
      // With a view of 200 and content of 800 the thumb is 200 * 200 / 800 = 50 long, leaving 150
      // of free track for a pan range of 600; moving the pointer by 30 pans by 120.
      const float u = view - view * view / content;
      // Content no longer than the view leaves no free track, and dividing by it would fail.
      if (!(u > 0)) return std::nullopt;
      const float range = std::max(content - view, 0.0f);
      const float d = at - start;
      const float sign = d > 0 ? 1.0f : d < 0 ? -1.0f : 0.0f;
      return std::clamp(start_pan + sign * std::abs(d) / u * range, 0.0f, range);
    };
    if (pic && (st.is_h_scrolling || st.is_v_scrolling)) {
      const Rect vp = viewport_rect();
      const std::optional<float> pan = st.is_h_scrolling
                                           ? thumb_pan(last.position.x, st.drag_start.x, st.drag_start_pan.x,
                                                       vp.right - vp.left, pic->width * st.zoom)
                                           : thumb_pan(last.position.y, st.drag_start.y, st.drag_start_pan.y,
                                                       vp.bottom - vp.top, pic->height * st.zoom);
      if (pan) {
        (st.is_h_scrolling ? st.pan_offset.x : st.pan_offset.y) = *pan;
        refresh_view(ctx);
      }
    }
    return WidgetEventControl::stop();
  }
  if (std::holds_alternative<gesture::RawDragEnd>(kind)) {
    if (st.is_dragging) {
      const uint64_t now = ui_clock_now();
      const Offset m = max_pan();
      st.momentum.x.release(m.x, now);
      st.momentum.y.release(m.y, now);
      // Frames are requested only if the release left a motion to play out.
      if (axis_moving(st.momentum.x) || axis_moving(st.momentum.y)) {
        node.add_interest(UiNodeInterest::ANIMATION_FRAMES);
      }
    }
    // Cleared after the release, since is_dragging tells a picture drag, which can fling, from a
    // thumb drag, which cannot.
    st.is_dragging = false;
    st.is_h_scrolling = false;
    st.is_v_scrolling = false;
  }
  return WidgetEventControl::stop();
}

void ImageViewer::on_animation_frame(uint64_t now, UiWidgetAncestors&, UiContext& ctx) {
  ScrollMomentum2D& m = st.momentum;
  if (!axis_moving(m.x) && !axis_moving(m.y)) return;
  const Offset bound = max_pan();
  const Offset before = st.pan_offset;
  // step changes the pan it is given, so comparing with before shows whether there is anything to
  // redraw.
  m.x.step(st.pan_offset.x, now, bound.x);
  m.y.step(st.pan_offset.y, now, bound.y);
  if (st.pan_offset != before) refresh_view(ctx);
  // Both axes must be at rest before the final clamp, which does nothing while either is moving.
  if (!axis_moving(m.x) && !axis_moving(m.y)) {
    node.remove_interest(UiNodeInterest::ANIMATION_FRAMES);
    clamp_pan_when_idle();
  }
}

void ImageViewer::on_update(UiWidgetAncestors&, UiContext&) {
  if (auto* anim = std::get_if<AnimImageState>(&st.specific)) {
    // Only an animation whose command is still Idle is started; another command is left as it
    // stands.
    if (anim->task->command().kind == klib::AnimCommand::Kind::Idle) anim->task->play();
  }
  clamp_pan_when_idle();
}

// ---- rendering ----

Rect ImageViewer::image_rect() const {
  const std::optional<Size> pic = picture_size();
  if (!pic) return {};
  const Rect vp = viewport_rect();
  const float zw = pic->width * st.zoom;
  const float zh = pic->height * st.zoom;
  const float aw = st.area.right - st.area.left;
  const float ah = st.area.bottom - st.area.top;
  // An axis that fits is centred in the whole area, so a strip on the other axis does not shift
  // it. In an area 400 wide starting at 0, a zoomed width of 300 starts at 50, while 600 with a
  // pan of 80 starts at -80.
  const float x = zw < aw ? st.area.left + (aw - zw) / 2 : vp.left - st.pan_offset.x;
  const float y = zh < ah ? st.area.top + (ah - zh) / 2 : vp.top - st.pan_offset.y;
  return normalised(Rect{x, y, x + zw, y + zh});
}

void ImageViewer::render(UiContextData& ctx) {
  // Dropping the old ids keeps refresh_view from patching buffers of an earlier render.
  if (!st.texture) {
    img_buf_id.reset();
    scrollbars.reset();
    return;
  }
  if (!picture_size()) return;
  draw_picture(ctx, image_rect());
  scrollbars = render_scrollbars(ctx);
  // Visited last, so the bar is recorded after the picture and strips it lies over.
  if (UiWidget* bar = tool_bar()) visit_child_render(*bar, ctx);
}

void ImageViewer::draw_picture(UiContextData& ctx, Rect image) {
  Rect clip = intersect_clip(st.area, ctx.viewport());
  const RenderRow& row = ctx.current();
  if (row.clip < ctx.render_buffers.clips.size()) clip = intersect_clip(clip, ctx.render_buffers.clips[row.clip]);
  const float scale = ctx.meta.scale;
  // Truncates to whole device pixels: at scale 2 a length of 0.4 becomes 0, and nothing is drawn.
  // The max comes before the cast because converting a negative float to an unsigned type is
  // undefined.
  const auto px = [&](float len) { return static_cast<uint32_t>(std::max(len * scale, 0.0f)); };
  if (px(clip.right - clip.left) < 1 || px(clip.bottom - clip.top) < 1) return;
  const auto pushed = ctx.push_clip(clip);
  const auto positions = quad_of(image);
  // The buffer sizes before and after the push mark the range that refresh_view later overwrites.
  const uint64_t start = ctx.render_buffers.textured.size();
  ctx.push_bitmap(st.texture, kQuadTexCoords, positions, Color{255, 255, 255, 255});
  img_buf_id = CtxBitmapsBufId{{ctx.render_id, start, ctx.render_buffers.textured.size()}};
  // Without this the strips and tool bar recorded next would inherit the picture's clip.
  ctx.restore_clip(pushed);
}

ScrollbarRenderState ImageViewer::render_scrollbars(UiContextData& ctx) {
  const ScrollbarStyle& style = ctx.meta.get<UiTheme>().scrollbar;
  const ViewerStrips s = strips();
  const std::optional<Size> pic = picture_size();
  const Rect a = st.area;
  constexpr float k = ViewerStrips::kStrip;
  // The two flags are kept beside the buffer ids so that refresh_view can tell when a strip has
  // appeared or gone.
  ScrollbarRenderState out{s.h, s.v, std::nullopt, std::nullopt};
  auto record = [&](Rect track, bool horizontal, float pos, float len) {
    const StripGeometry g = viewer_strip_geometry(style, track, horizontal, pos, len, ctx.meta.scale);
    const CtxVertexsBufId t = ctx.push_strip_points(g.track, Vec2{}, style.track_color);
    const CtxVertexsBufId th = ctx.push_strip_points(g.thumb, Vec2{}, style.thumb_color);
    return ScrollbarBufIds{t, th};
  };
  // Where both strips show, each track ends kStrip short and leaves the corner free. A strip is
  // present only with a picture, so pic can be read here.
  if (s.h)
    out.h = record(Rect{a.left, a.bottom - k, s.v ? a.right - k : a.right, a.bottom}, true, st.pan_offset.x,
                   pic->width * st.zoom);
  if (s.v)
    out.v = record(Rect{a.right - k, a.top, a.right, s.h ? a.bottom - k : a.bottom}, false, st.pan_offset.y,
                   pic->height * st.zoom);
  return out;
}

void ImageViewer::refresh_view(UiContextData& ctx) {
  if (img_buf_id) {
    const auto positions = quad_of(image_rect());
    patch_item_guarded(node, *img_buf_id, [&] { patch_textured_quad(ctx, *img_buf_id, positions, kQuadTexCoords); });
  }
  const std::optional<Size> pic = picture_size();
  if (!scrollbars || !pic) return;
  const ViewerStrips s = strips();
  const ScrollbarRenderState& rec = *scrollbars;
  // A missing strip counts as live; a recorded one needs a valid render id to be patched.
  const bool live = (!rec.h || rec.h->track.render_id.valid()) && (!rec.v || rec.v->track.render_id.valid());
  // Patching can rewrite recorded points but not add or remove a strip, so a changed set needs a
  // full render.
  if (s.h != rec.has_h || s.v != rec.has_v || !live) {
    node.schedule_render();
    return;
  }
  const ScrollbarStyle& style = ctx.meta.get<UiTheme>().scrollbar;
  const Rect a = st.area;
  constexpr float k = ViewerStrips::kStrip;
  // The tracks, positions and lengths must stay equal to those in render_scrollbars, because the
  // patch writes over the points recorded there.
  auto rewrite = [&](const ScrollbarBufIds& ids, Rect track, bool horizontal, float pos, float len) {
    const StripGeometry g = viewer_strip_geometry(style, track, horizontal, pos, len, ctx.meta.scale);
    patch_item_guarded(node, ids.track,
                       [&] { patch_colored_points(ctx, ids.track, g.track, Vec2{}, style.track_color); });
    patch_item_guarded(node, ids.thumb,
                       [&] { patch_colored_points(ctx, ids.thumb, g.thumb, Vec2{}, style.thumb_color); });
  };
  if (rec.h)
    rewrite(*rec.h, Rect{a.left, a.bottom - k, s.v ? a.right - k : a.right, a.bottom}, true, st.pan_offset.x,
            pic->width * st.zoom);
  if (rec.v)
    rewrite(*rec.v, Rect{a.right - k, a.top, a.right, s.h ? a.bottom - k : a.bottom}, false, st.pan_offset.y,
            pic->height * st.zoom);
}

void ImageViewer::set_texture(UiContextData& ctx, uint32_t height, const std::vector<uint8_t>& rgba) {
  if (!ctx.gpu) return;  // a record-only context draws nothing
  const BitmapGpu gpu{ctx.gpu->device, ctx.gpu->queue, ctx.gpu->bitmap_texture_layout};
  auto made = create_rgba_bitmap(gpu, height, rgba);
  if (!made) {
    KLOG_ERROR(kImageViewerLogTarget, "Failed to create the picture's texture: {}", made.error().message);
    return;
  }
  // Replaced only on success, so after a failure the previous texture, if there is one, stays in
  // use.
  st.texture = std::move(made->binding);
}

}  // namespace kgui
