// Loading a picture into an ImageViewer: the load task (sniff, still decode or animation set-up) and the
// installation operations it posts to the viewer.

#include <array>
#include <cstring>
#include <utility>

#include "kgui/app_event/app_event.h"
#include "kgui/ui/ui_context/gpu/ui_pipelines.h"
#include "kgui/ui/ui_node/widget_call.h"
#include "kgui/ui/ui_widgets/image_viewer/image_viewer.h"
#include "klib/macros/logger.h"
#include "klib/task/task.h"
#include "klib/utils/image_utils/image_helpers.h"
#include "klib/utils/image_utils/raster.h"

namespace kgui {
namespace {

using AbortFlag = std::shared_ptr<const std::atomic<uint8_t>>;

// A WebP whose extended header (VP8X) carries the animation flag. Anything unreadable is taken as still: the
// still path then reports what is wrong with it.
bool webp_is_animated(const klib::ImageSource& src) {
  auto reader = src.open_reader();
  if (!reader) return false;
  std::array<uint8_t, 21> head{};
  if (!(*reader)->read_exact(head)) return false;
  constexpr uint8_t kAnimationFlag = 0x02;
  return std::memcmp(head.data() + 12, "VP8X", 4) == 0 && (head[20] & kAnimationFlag) != 0;
}

// Whether the source is an animation (GIF, or a WebP flagged as animated).
bool is_animation(const klib::ImageSource& src) {
  auto format = klib::detect_anim_format(src);
  if (!format || !*format) return false;
  return **format == klib::AnimFormat::Gif || webp_is_animated(src);
}

// Opens the source with its format hint: a file's name, a provider's own hint, none for bytes.
klib::ImageResult<klib::ImageSourceProvider::Opened> open_with_hint(const klib::ImageSource& src) {
  if (const auto* path = std::get_if<klib::ImageSource::Path>(&src.variant())) {
    auto reader = src.open_reader();
    if (!reader) return std::unexpected(reader.error());
    return klib::ImageSourceProvider::Opened{
        std::move(*reader), klib::FormatHint{klib::FormatHint::Kind::Path, path->path.filename().string()}};
  }
  if (const auto* dyn = std::get_if<klib::ImageSource::Dyn>(&src.variant())) {
    return klib::AppRuntime::block_on(dyn->provider->open());
  }
  auto reader = src.open_reader();
  if (!reader) return std::unexpected(reader.error());
  return klib::ImageSourceProvider::Opened{std::move(*reader), std::nullopt};
}

}  // namespace

// The decoder shrinks what is twice as large as `max_side` or more; the rest is shrunk here.
klib::ImageResult<klib::DecodedImage> decode_viewer_still(const klib::ImageSource& src,
                                                          const std::atomic<uint8_t>& abort,
                                                          std::optional<uint32_t> max_side) {
  auto opened = open_with_hint(src);
  if (!opened) return std::unexpected(opened.error());
  std::optional<klib::MaxSize> max;
  if (max_side) max = klib::MaxSize{*max_side, *max_side};
  auto decoded = klib::decode_image(std::move(opened->reader), opened->hint, max, abort);
  if (!decoded) return std::unexpected(decoded.error());
  if (!*decoded) return std::unexpected(klib::ImageError{"The load was superseded"});
  klib::DecodedImage image = std::move(**decoded);
  if (max_side && (image.width > *max_side || image.height > *max_side)) {
    klib::Raster raster{image.width, image.height, 4, std::move(image.rgba)};
    raster = klib::fast_downscale(raster, *max_side, *max_side);
    image.rgba = klib::to_rgba8(raster);
    image.scale *= static_cast<float>(raster.width) / static_cast<float>(image.width);
    image.width = raster.width;
    image.height = raster.height;
  }
  return image;
}

klib::ImageResult<std::unique_ptr<klib::AnimImgDecodeTask>> open_viewer_animation(
    const klib::ImageSource& src, klib::AnimImgDecodeTask::OnEvent on_event, std::optional<uint32_t> max_side) {
  auto task = klib::AnimImgDecodeTask::create(src, std::move(on_event));
  if (!task) return std::unexpected(task.error());
  if (max_side && (task->width() > *max_side || task->height() > *max_side)) {
    return std::unexpected(klib::ImageError{fmt::format("the canvas of {} x {} exceeds the largest texture of {} x {}",
                                                        task->width(), task->height(), *max_side, *max_side)});
  }
  return std::make_unique<klib::AnimImgDecodeTask>(std::move(*task));
}

namespace {

// Posts each report of the animation to the viewer of `node` while the load is current.
klib::AnimImgDecodeTask::OnEvent frames_to(UiNode node, AbortFlag abort) {
  return [node = std::move(node), abort = std::move(abort)](klib::AnimEvent report) {
    if (abort->load()) return;
    post_widget_call<ImageViewer>(
        node, [report = std::move(report), abort](ImageViewer& v, const WidgetCallArgs& args) mutable {
          if (!abort->load()) v.deliver_frame(std::move(report), args.ctx);
        });
  };
}

// Jobs and posted calls are made outside the co_await expressions: g++ 12 destroys a lambda that is a
// temporary of such an expression twice, and its captures with it.
klib::Future<void> image_viewer_load_task(klib::ImageSource src, UiNode node, AbortFlag abort,
                                          std::optional<uint32_t> max_side) {
  auto sniff = klib::AppRuntime::spawn_blocking([&src] { return is_animation(src); });
  const bool animated = co_await std::move(sniff);
  if (animated) {
    auto open = klib::AppRuntime::spawn_blocking(
        [&src, &node, &abort, max_side] { return open_viewer_animation(src, frames_to(node, abort), max_side); });
    auto made = co_await std::move(open);
    if (!made) {
      KLOG_ERROR(kImageViewerLogTarget, "Failed to create animation decoder: {}", made.error().text);
      co_return;
    }
    auto install = post_widget_call<ImageViewer>(
        node, [task = std::move(*made), abort](ImageViewer& v, const WidgetCallArgs&) mutable {
          if (!abort->load()) v.install_animation(std::move(task));
        });
    co_await wait_widget_call(std::move(install));
    co_return;
  }
  auto decode =
      klib::AppRuntime::spawn_blocking([&src, &abort, max_side] { return decode_viewer_still(src, *abort, max_side); });
  auto decoded = co_await std::move(decode);
  if (!decoded) {
    KLOG_ERROR(kImageViewerLogTarget, "Failed to decode image: {}", decoded.error().text);
    co_return;
  }
  auto install = post_widget_call<ImageViewer>(
      node, [image = std::move(*decoded), abort](ImageViewer& v, const WidgetCallArgs& args) mutable {
        if (!abort->load()) v.install_still_image(std::move(image), args.ctx);
      });
  co_await wait_widget_call(std::move(install));
}

}  // namespace

void ImageViewer::start_load(UiContextData& ctx) {
  if (!node.parent() || !props.src) return;
  klib::ImageSource src = std::move(*props.src);
  props.src.reset();
  stop_animation();
  st.specific = std::monostate{};
  st.texture.reset();
  st.abort_state = AbortStateHolder();
  std::optional<uint32_t> max_side;
  if (ctx.gpu) max_side = ctx.gpu->device.limits().max_texture_dimension_2d;
  klib::AppRuntime::spawn(image_viewer_load_task(std::move(src), node, st.abort_state.share(), max_side)).detach();
}

void ImageViewer::stop_animation() {
  if (auto* anim = std::get_if<AnimImageState>(&st.specific)) anim->task.reset();
}

void ImageViewer::install_still_image(klib::DecodedImage image, UiContextData& ctx) {
  set_texture(ctx, image.height, image.rgba);
  stop_animation();
  st.specific = StaticImageState{image.width, image.height};
  st.zoom_need_init = true;
  node.mark_dirty(false);
}

void ImageViewer::install_animation(std::unique_ptr<klib::AnimImgDecodeTask> task) {
  task->play();
  stop_animation();
  st.specific = AnimImageState{std::move(task), false};
  st.zoom_need_init = true;
  node.mark_dirty(false);
}

void ImageViewer::deliver_frame(klib::AnimEvent report, UiContextData& ctx) {
  auto* anim = std::get_if<AnimImageState>(&st.specific);
  if (auto* frame = std::get_if<klib::AnimFrame>(&report)) {
    const std::optional<Size> pic = picture_size();
    set_texture(ctx, pic ? static_cast<uint32_t>(pic->height) : 0, frame->data);
    if (anim) anim->first_frame_loaded = true;
  } else if (std::holds_alternative<klib::AnimEnd>(report) && anim) {
    // Loop: from the first frame again, for as long as the viewer shows the animation.
    anim->task->restart();
    anim->task->play();
  }
  // A frame's decode error is dropped: the last good frame stays.
  node.mark_dirty(false);
}

}  // namespace kgui
