#include "kgui/ui/ui_widgets/image_widget/image_place.h"

#include "kgui/ui/ui_context/gpu/alpha_bitmap.h"
#include "kgui/ui/ui_context/gpu/ui_pipelines.h"
#include "kgui/ui/ui_context/ui_context_data.h"
#include "kgui/ui/ui_widget/rect_meet.h"
#include "klib/macros/logger.h"

namespace kgui {
namespace {

// Grows [start, end) by m on both sides; a start beyond the end collapses both to their middle.
void grow_axis(float& start, float& end, float m) {
  start -= m;
  end += m;
  if (start > end) start = end = (start + end) * 0.5f;
}

void cancel_decode(ImageWidgetState& st) {
  if (!st.decode_handle) return;
  st.decode_handle = {};  // the last handle: the job is cancelled
  if (std::optional<ImageDecoding> d = std::exchange(st.decoding, std::nullopt)) {
    d->cancel->set.store(true, std::memory_order_release);
    d->cancel->event.emit(true);
  }
}

void follow_visibility(ImageWidgetState& st, Rect rect, UiContextData& ctx, klib::PrioTaskQue& que,
                       const ImageDecodeJobFactory& make_job) {
  const uint8_t cls = image_visibility_class(rect, ctx.current_clip());
  if (cls == 2) {
    cancel_decode(st);
    return;
  }
  const int32_t priority = cls == 0 ? kImageDecodeInView : kImageDecodeNear;
  if (st.decode_handle) {
    st.decode_handle.set_priority(priority);
    return;
  }
  if (st.decoding || !st.src) return;
  ImageDecoding d{std::make_shared<klib::TinyLock<ImageLoadSlot>>(), std::make_shared<ImageDecodeCancel>()};
  st.err = false;
  st.decoding = d;
  st.decode_handle = que.submit(priority, make_job(*st.src, d));
}

// The window GPU and frame of the last picture uploads and the budget they used. Main thread only (the place
// pass). One slot: a frame of another window in between lets the first window upload more, which only costs
// time.
struct ImageUploadBudget {
  std::weak_ptr<const TextureToken> gpu;
  uint16_t frame = 0;
  uint32_t used = 0;
};
ImageUploadBudget& image_upload_budget() {
  static ImageUploadBudget budget;
  return budget;
}

// Takes the budget for an upload of `bytes` in `frame`; false when it is spent.
bool take_upload_budget(const UiGpu& gpu, uint16_t frame, size_t bytes) {
  ImageUploadBudget& b = image_upload_budget();
  if (b.frame != frame || b.gpu.lock() != gpu.texture_token) b = ImageUploadBudget{gpu.texture_token, frame, 0};
  const uint32_t cost = bytes >= kLargeImageUpload ? kImageUploadsPerFrame : 1;
  if (b.used > 0 && b.used + cost > kImageUploadsPerFrame) return false;
  b.used += cost;
  return true;
}

// False when the upload is put off to a later frame.
bool give_texture(ImageWidgetState& st, const UiGpu& gpu, uint16_t frame) {
  const BitmapGpu bitmap{gpu.device, gpu.queue, gpu.bitmap_texture_layout};
  const auto* shared = std::get_if<DecodedImageHandle>(&st.img->pixels);
  if (shared != nullptr) {
    if (auto found = ImageTextureRegistry::lookup(ImageTextureKey{gpu.texture_token, *shared})) {
      st.texture = std::move(*found);
      st.texture_stale = false;
      return true;
    }
  }
  const std::vector<uint8_t>& pixels = shared ? (**shared).pixels() : std::get<std::vector<uint8_t>>(st.img->pixels);
  if (!take_upload_budget(gpu, frame, pixels.size())) return false;
  auto texture = create_rgba_bitmap(bitmap, st.img->height, pixels);
  if (!texture) {
    KLOG_ERROR("kgui::ui::ui_widgets::image_widget", "image texture of {} x {}: {}", st.img->width, st.img->height,
               texture.error().message);
    return true;
  }
  if (shared != nullptr) {
    st.texture = ImageTextureRegistry::insert(ImageTextureKey{gpu.texture_token, *shared}, std::move(*texture));
  } else {
    st.texture = std::move(*texture);
  }
  st.texture_stale = false;
  return true;
}

}  // namespace

uint8_t image_visibility_class(Rect widget, Rect clip) {
  if (rects_meet(widget, clip)) return 0;
  const float h = clip.bottom - clip.top;
  const float w = clip.right - clip.left;
  const float m = h < w ? h : w;
  Rect grown = clip;
  grow_axis(grown.left, grown.right, m);
  grow_axis(grown.top, grown.bottom, m);
  return rects_meet(widget, grown) ? 1 : 2;
}

bool place_image_state(ImageWidgetState& st, Rect rect, UiContextData& ctx, klib::PrioTaskQue& que,
                       const ImageDecodeJobFactory& make_job) {
  if (!st.img || st.redecode) follow_visibility(st, rect, ctx, que, make_job);
  if (st.img && (std::holds_alternative<std::monostate>(st.texture) || st.texture_stale) && ctx.gpu) {
    return give_texture(st, *ctx.gpu, ctx.meta.place_counter);
  }
  return true;
}

}  // namespace kgui
