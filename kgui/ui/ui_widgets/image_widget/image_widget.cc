#include "kgui/ui/ui_widgets/image_widget/image_widget.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "kgui/app_event/app_event.h"
#include "kgui/app_event/post_app_event.h"
#include "kgui/ui/ui_context/gpu/ui_pipelines.h"
#include "kgui/ui/ui_context/ui_context_data.h"
#include "kgui/ui/ui_widget/rect_meet.h"
#include "kgui/ui/ui_widgets/image_viewer/image_viewer.h"
#include "klib/macros/logger.h"
#include "klib/task/task.h"
#include "klib/utils/image_utils/image_helpers.h"
#include "klib/utils/image_utils/raster.h"

namespace kgui {
namespace {

constexpr const char* kLog = "kgui::ui::ui_widgets::image_widget";

bool usable(float v) { return std::isfinite(v) && v > 0; }

// The pixels a picture of `own` size needs to be drawn by `fit` in a box of `box` device pixels, for the rules
// whose drawn size follows from the box and the aspect ratio alone: the drawn size, or for Fill (which
// stretches) the covering size, so that neither side is stretched from fewer pixels. None for the other rules
// (they draw the picture at its own size) or while a size is unknown.
std::optional<klib::MaxSize> pixels_for_box(ObjectFit fit, std::optional<klib::ImageSize> own, Size box) {
  if (!own || (fit != ObjectFit::Contain && fit != ObjectFit::Cover && fit != ObjectFit::Fill)) return std::nullopt;
  const Size own_size{static_cast<float>(own->width), static_cast<float>(own->height)};
  const Size drawn = fit_image_size(fit == ObjectFit::Fill ? ObjectFit::Cover : fit, own_size, box);
  if (drawn.width < 1 || drawn.height < 1) return std::nullopt;
  return klib::MaxSize{static_cast<uint32_t>(std::ceil(drawn.width)), static_cast<uint32_t>(std::ceil(drawn.height))};
}

// The pixels of a whole decode: the picture's own size, shrunk to the largest texture when above it.
klib::ImageSize whole_decode_size(klib::ImageSize own, uint32_t max_side) {
  if (own.width <= max_side && own.height <= max_side) return own;
  return klib::downscaled_size(own, max_side, max_side);
}

// Pixels of `have` are a box-sized decode of a picture of `own` size: fewer than a whole decode on both sides.
bool is_box_sized(klib::ImageSize have, klib::ImageSize own, uint32_t max_side) {
  const klib::ImageSize whole = whole_decode_size(own, max_side);
  return have.width < whole.width && have.height < whole.height;
}

// Whether a box-sized decode of `have` pixels is too small for the picture drawn by `fit` in `box` device
// pixels now: the box wants more than an eighth and a pixel more on a side. Smaller growth keeps the pixels, so
// that a window dragged larger does not decode at each step, and a decode's rounding (a pixel at most) never
// asks for another.
bool pixels_outgrown(klib::ImageSize have, klib::ImageSize own, uint32_t max_side, ObjectFit fit, Size box) {
  if (!is_box_sized(have, own, max_side)) return false;
  const klib::ImageSize whole = whole_decode_size(own, max_side);
  klib::ImageSize want = whole;  // the rules that draw the picture at its own size want all of it
  if (const std::optional<klib::MaxSize> drawn = pixels_for_box(fit, own, box)) {
    want = klib::ImageSize{std::min(drawn->width, whole.width), std::min(drawn->height, whole.height)};
  }
  auto outgrown = [](uint32_t want_side, uint32_t have_side) {
    return uint64_t{want_side} * 8 > uint64_t{have_side} * 9 + 8;
  };
  return outgrown(want.width, have.width) || outgrown(want.height, have.height);
}

// Registry keys: kind 0 is the whole decode (its size the picture's own, or the texture limit's); kind 1 a
// box-sized decode, its size the decoded pixels' and its variant the picture's own size (width in the high
// half), so that a widget starting from it knows its box.
constexpr uint8_t kBoxSizedDecode = 1;

ImageCacheKey decoded_key(ImageSourceKey source, klib::ImageSize pixels, klib::ImageSize own, bool box_sized) {
  if (!box_sized) return ImageCacheKey{0, pixels.width, pixels.height, 0, std::move(source)};
  return ImageCacheKey{kBoxSizedDecode, pixels.width, pixels.height, (uint64_t{own.width} << 32) | own.height,
                       std::move(source)};
}

klib::ImageSize own_size_of(const ImageCacheKey& key) {
  if (key.kind == kBoxSizedDecode) {
    return klib::ImageSize{static_cast<uint32_t>(key.variant >> 32), static_cast<uint32_t>(key.variant)};
  }
  return klib::ImageSize{key.width, key.height};
}

// Decodes the whole picture on a blocking thread: at most `max_side` on each side and, for a still picture
// at least twice as large as `for_box`, no larger than that; the first frame of an animation, an animation
// whose canvas is larger than `max_side` refused.
std::expected<ImagePixels, std::string> decode_picture(const klib::ImageSource& src, uint32_t max_side,
                                                       std::optional<klib::MaxSize> for_box) {
  auto anim = klib::detect_anim_format(src);
  if (!anim) return std::unexpected(anim.error().text);
  struct {
    uint32_t width = 0, height = 0;
  } out;
  std::vector<uint8_t> rgba;
  if (*anim) {
    auto frames = klib::open_frame_decoder(src, **anim == klib::AnimFormat::WebP);
    if (!frames) return std::unexpected(frames.error().text);
    out.width = (*frames)->width();
    out.height = (*frames)->height();
    if (out.width > max_side || out.height > max_side) {
      return std::unexpected(fmt::format("animated image of {} x {} is larger than the GPU's largest texture ({})",
                                         out.width, out.height, max_side));
    }
    auto first = (*frames)->next();
    if (!first) return std::unexpected(first.error().text);
    if (!*first) return std::unexpected(std::string("animated image without frames"));
    rgba = std::move((*first)->rgba);
  } else {
    auto reader = src.open_reader();
    if (!reader) return std::unexpected(reader.error().text);
    const std::atomic<uint8_t> never{0};
    klib::MaxSize limit{max_side, max_side};
    if (for_box) limit = klib::MaxSize{std::min(max_side, for_box->width), std::min(max_side, for_box->height)};
    auto img = klib::decode_image(std::move(*reader), std::nullopt, limit, never);
    if (!img) return std::unexpected(img.error().text);
    if (!*img) return std::unexpected(std::string("decoding cancelled"));
    out.width = (*img)->width;
    out.height = (*img)->height;
    rgba = std::move((*img)->rgba);
    // decode_image shrinks only pictures twice the limit or more; the rest is shrunk here.
    if (out.width > max_side || out.height > max_side) {
      klib::Raster small =
          klib::fast_downscale(klib::Raster{out.width, out.height, 4, std::move(rgba)}, max_side, max_side);
      out.width = small.width;
      out.height = small.height;
      rgba = std::get<std::vector<uint8_t>>(std::move(small.samples));
    }
  }
  if (out.width == 0 || out.height == 0) return std::unexpected(std::string("image of no size"));
  return ImagePixels{std::move(rgba), out.width, out.height};
}

// The load: the header's size (unless `known` gives it), then the pixels, each handed over through the slot
// with an update request. A set cancel mark stops it between the steps and keeps it from handing anything over
// or registering. A picture decoded smaller for its box (`fit` in `box` device pixels) is registered under
// its decoded size, so that a widget of the same source and box finds it.
klib::Future<void> load_job(std::shared_ptr<const klib::ImageSource> src, UiNode node, ImageDecoding d,
                            uint32_t max_side, ObjectFit fit, Size box, std::optional<klib::ImageSize> known) {
  auto cancelled = [&d] { return d.cancel->set.load(std::memory_order_acquire); };
  std::optional<klib::ImageSize> size = known;
  if (!size) {
    // Each blocking step is made into a task before it is awaited (g++ 12 destroys a capturing lambda made
    // inside a co_await expression twice).
    auto probe = klib::AppRuntime::spawn_blocking([src] { return klib::probe_image_size(*src); });
    size = co_await std::move(probe);
    if (cancelled()) co_return;
    {
      auto s = d.slot->lock();
      s->probed = true;
      s->size = size;
    }
    node.request_update();
  }
  const std::optional<klib::MaxSize> for_box = pixels_for_box(fit, size, box);
  auto decode =
      klib::AppRuntime::spawn_blocking([src, max_side, for_box] { return decode_picture(*src, max_side, for_box); });
  std::expected<ImagePixels, std::string> result = co_await std::move(decode);
  if (cancelled()) co_return;
  if (result) {
    if (std::optional<ImageSourceKey> key = ImageSourceKey::of(*src)) {
      ImagePixels& p = *result;
      const klib::ImageSize pixels{p.width, p.height};
      const bool box_sized = size && is_box_sized(pixels, *size, max_side);
      auto own = std::get<std::vector<uint8_t>>(std::move(p.pixels));
      p.pixels = register_decoded_image(decoded_key(std::move(*key), pixels, size.value_or(pixels), box_sized),
                                        std::move(own), *src);
    }
  }
  d.slot->lock()->result = std::move(result);
  node.request_update();
}

}  // namespace

klib::PrioTaskQue* ImageWidget::que = nullptr;

Size fit_image_size(ObjectFit fit, Size img, Size avail) {
  const float iw = img.width, ih = img.height, aw = avail.width, ah = avail.height;
  if (!usable(iw) || !usable(ih) || !usable(aw) || !usable(ah)) return Size{0, 0};
  const float t = aw / ah, u = iw / ih;
  const Size contain = t >= u ? Size{ah * u, ah} : Size{aw, aw / u};
  switch (fit) {
    case ObjectFit::Contain: return contain;
    case ObjectFit::Cover: return t >= u ? Size{aw, aw / u} : Size{ah * u, ah};
    case ObjectFit::Fill: return avail;
    case ObjectFit::None: return img;
    case ObjectFit::ScaleDown: return iw >= contain.width ? contain : img;
  }
  return contain;
}

bool viewer_trigger_accepts(uint8_t viewer_trigger, const GestureKind& gesture, Rect rect) {
  const bool tap = std::holds_alternative<gesture::Tap>(gesture);
  const bool other =
      std::holds_alternative<gesture::DoubleTap>(gesture) || std::holds_alternative<gesture::LongTap>(gesture);
  switch (viewer_trigger) {
    case 1: return other || (tap && rect.right - rect.left > 32 && rect.bottom - rect.top > 32);
    case 2: return tap || other;
    default: return false;
  }
}

ImageWidget ImageWidget::load_source(ImageWidgetProps p) {
  ImageWidget w;
  w.props = std::move(p);
  if (w.props.viewer_trigger != 0) {
    w.node.add_interest(UiNodeInterest::GESTURES);
  } else {
    w.node.remove_interest(UiNodeInterest::GESTURES);
  }
  w.node.cell().status.fetch_or(UiNodeStatus::DIRTY);
  if (!w.props.src) return w;
  w.st.src = w.props.src;
  if (std::optional<ImageSourceKey> key = ImageSourceKey::of(*w.st.src)) {
    if (std::optional<DecodedImageHandle> found = find_decoded_image(*key)) {
      const ImageCacheKey& k = (**found).key();
      w.size = own_size_of(k);
      w.st.img = ImagePixels{std::move(*found), k.width, k.height};
    }
  }
  // Otherwise the first place submits the load, ranked by the widget's distance from the visible area.
  return w;
}

ImageWidget::~ImageWidget() {
  if (st.decoding && st.decoding->cancel) {
    st.decode_handle = {};
    st.decoding->cancel->set.store(true, std::memory_order_release);
  }
}

std::string ImageWidget::debug() const {
  return fmt::format("ImageWidget {{ ui_node: UiNode({:#x}), object_fit: {}, decoded: {}, size: {}, err: {} }}",
                     node.id(), static_cast<int>(props.object_fit), st.img.has_value(),
                     size ? fmt::format("{}x{}", size->width, size->height) : "None", st.err);
}

std::optional<Size> ImageWidget::logical_size(const UiContextMeta& meta) const {
  float w = 0, h = 0;
  if (size) {
    w = static_cast<float>(size->width);
    h = static_cast<float>(size->height);
  } else if (st.img) {
    w = static_cast<float>(st.img->width);
    h = static_cast<float>(st.img->height);
  } else {
    return std::nullopt;
  }
  const float a = (props.img_px_as_view_px ? 1 / meta.scale : 1) * props.scale;
  return Size{w * a, h * a};
}

UiLayoutInfo ImageWidget::measure(UiLayoutInfo limits, UiContextMeta& meta) {
  const float aw = std::isinf(limits.width) ? meta.viewport_width : limits.width;
  const float ah = std::isinf(limits.height) ? meta.viewport_height : limits.height;
  box_ = Size{aw, ah};
  const std::optional<Size> img = logical_size(meta);
  if (!img) return UiLayoutInfo{limits.pos, 0, 0};
  const Size s = fit_image_size(props.object_fit, *img, Size{aw, ah});
  return UiLayoutInfo{limits.pos, s.width, s.height};
}

void ImageWidget::place(const UiWidgetRect& place, UiContextData& ctx) {
  place_self(place, ctx);
  placed_ = place.reactive;
  if (ctx.gpu) {
    if (const uint32_t side = ctx.gpu->device.limits().max_texture_dimension_2d) max_side = side;
  }
  klib::PrioTaskQue& q = que ? *que : klib::PrioTaskQue::global();
  // The box in device pixels: where the widget is placed, or while that is empty (nothing probed yet), the
  // room its last measure was offered.
  const float s = ctx.meta.scale;
  const float pw = placed_.right - placed_.left, ph = placed_.bottom - placed_.top;
  const Size box = pw > 0 && ph > 0 ? Size{pw * s, ph * s} : Size{box_.width * s, box_.height * s};
  // Pixels decoded for a smaller box (or taken from the registry) are decoded again for this one.
  if (st.img && !st.decoding && size &&
      pixels_outgrown(klib::ImageSize{st.img->width, st.img->height}, *size, max_side, props.object_fit, box)) {
    st.redecode = true;
  }
  const bool uploaded =
      place_image_state(st, placed_, ctx, q, [&](const klib::ImageSource& src, const ImageDecoding& d) {
        return load_job(std::make_shared<const klib::ImageSource>(src), node, d, max_side, props.object_fit, box, size);
      });
  // A texture put off by another large upload in this frame: placed again in the next one.
  if (!uploaded) node.mark_dirty(false);
}

void ImageWidget::render(UiContextData& ctx) {
  if (!st.img || st.err || !rects_meet(placed_, ctx.current_clip())) return;
  std::shared_ptr<const TextureBinding> binding;
  if (const auto* own = std::get_if<BitmapTexture>(&st.texture)) binding = own->binding;
  if (const auto* shared = std::get_if<ImageTextureHandle>(&st.texture)) binding = (**shared).binding;
  const std::optional<Size> img = logical_size(ctx.meta);
  if (!binding || !img) return;
  const Size s =
      fit_image_size(props.object_fit, *img, Size{placed_.right - placed_.left, placed_.bottom - placed_.top});
  if (s.width <= 0 || s.height <= 0) return;
  const float x = (placed_.left + placed_.right) / 2 - s.width / 2;
  const float y = (placed_.top + placed_.bottom) / 2 - s.height / 2;
  static constexpr Vec2 kUv[4] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
  const Vec2 at[4] = {{x, y}, {x, y + s.height}, {x + s.width, y}, {x + s.width, y + s.height}};
  ctx.push_bitmap(std::move(binding), kUv, at, Color{255, 255, 255, 255});
}

void ImageWidget::on_update(UiWidgetAncestors&, UiContext&) {
  if (!st.decoding) return;
  bool probed = false;
  std::optional<klib::ImageSize> probed_size;
  std::optional<std::expected<ImagePixels, std::string>> result;
  {
    auto s = st.decoding->slot->lock();
    probed = s->probed;
    probed_size = s->size;
    result = std::exchange(s->result, std::nullopt);
  }
  if (probed && probed_size && !size) {
    size = probed_size;
    node.mark_dirty(false);
  }
  if (!result) return;
  st.decode_handle = {};
  if (*result) {
    // Pixels for a grown box keep the old texture drawn until theirs is made.
    st.texture_stale = st.img.has_value();
    st.img = std::move(**result);
    st.redecode = false;
    st.decoding.reset();
    node.mark_dirty(false);
  } else if (st.img) {
    // The pixels held stay drawn; the slot stays, so that the next place does not decode again.
    st.redecode = false;
    KLOG_WARN(kLog, "image not decoded again for its box: {}", result->error());
  } else {
    // The slot stays, so that the next place does not load again.
    st.err = true;
    KLOG_WARN(kLog, "image not shown: {}", result->error());
    node.mark_dirty(false);
  }
}

WidgetEventControl ImageWidget::on_event(BoxedWidgetEvent event, UiWidgetAncestors&, UiContext&) {
  const GestureEvent* g = event.item.get<WidgetEventKind::Gesture>();
  if (!g || !g->gesture || !viewer_trigger_accepts(props.viewer_trigger, g->gesture->ty, placed_)) {
    return WidgetEventControl::proceed(std::move(event));
  }
  if (st.src) {
    post_app_event(ev::RunOnApp{[src = *st.src, anchor = node](kshell::ActiveEventLoop&, AppShared&) {
      ImageViewerProps viewer{.show_tool_bar = true, .src = src};
      klib::AppRuntime::spawn(ImageViewer::show_dialog(std::move(viewer), anchor)).detach();
    }});
  }
  return WidgetEventControl::stop();
}

}  // namespace kgui
