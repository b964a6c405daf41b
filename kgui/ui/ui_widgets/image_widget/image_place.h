#pragma once

// The image widget's place step as far as it concerns decoding and the image registries: the widget's
// position against the visible area sets its decode job's priority in the priority task queue, a widget far
// out of view cancels its job, and a decoded image gets its texture from the image texture registry (shared
// per window GPU) or, for pixels of the widget's own, a texture of its own.
//
//   // in the image widget's place, after its rectangle was recorded (main thread):
//   place_image_state(st, rect, ctx, klib::PrioTaskQue::global(), [&](const klib::ImageSource& src,
//                     const ImageDecoding& d) { return decode_job(src, node, d); });
//
// The decode job itself (what it decodes, how it fills the result slot and wakes the widget) belongs to the
// widget; this step only submits it, re-prioritises it and cancels it.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kgui/ui/ui_widget/ui_layout.h"
#include "kgui/ui/ui_widgets/image_widget/image_registry.h"
#include "klib/event/task_event.h"
#include "klib/sync/locks/tiny_lock.h"
#include "klib/sync/prio_task_que.h"
#include "klib/task/future.h"

namespace kgui {

class UiContextData;

// 0 when `widget` is in view of `clip`, 1 when near it (within the clip's shorter side), 2 when far. The
// rectangles' ends are outside them; an empty interval is the point at its start.
uint8_t image_visibility_class(Rect widget, Rect clip);

// Decode-job priorities by visibility class 0 and 1.
inline constexpr int32_t kImageDecodeInView = 100;
inline constexpr int32_t kImageDecodeNear = 10;

// A decoded picture: a decoded image registry handle (a shareable source) or RGBA pixels of the widget's own.
struct ImagePixels {
  std::variant<DecodedImageHandle, std::vector<uint8_t>> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
};

// What a decode job leaves for its widget, and the mark that tells it to stop.
struct ImageDecodeCancel {
  std::atomic<bool> set{false};
  klib::TaskEvent<bool> event;  // emits true once, when the mark is set
};
// The load's hand-over: the header's size once probed, then the decoded picture or the error text.
struct ImageLoadSlot {
  bool probed = false;
  std::optional<klib::ImageSize> size;  // none when the header could not be read
  std::optional<std::expected<ImagePixels, std::string>> result;
};
struct ImageDecoding {
  std::shared_ptr<klib::TinyLock<ImageLoadSlot>> slot;
  std::shared_ptr<ImageDecodeCancel> cancel;
};

// The image widget's fields that its place step works with.
struct ImageWidgetState {
  std::optional<ImagePixels> img;
  std::variant<std::monostate, BitmapTexture, ImageTextureHandle> texture;
  std::optional<ImageDecoding> decoding;
  klib::PrioTaskHandle decode_handle;
  std::optional<klib::ImageSource> src;
  bool err = false;
  // The pixels in `img` are too few for the widget's box now: a new decode job replaces them when it ends, and
  // they are drawn meanwhile.
  bool redecode = false;
  // `img` was replaced since `texture` was made: the old texture is drawn until the new one is made.
  bool texture_stale = false;
};

using ImageDecodeJobFactory = std::function<klib::Future<void>(const klib::ImageSource&, const ImageDecoding&)>;

// Each picture upload waits for the GPU, so a frame uploads at most kImageUploadsPerFrame pictures per window,
// and a large one (at least kLargeImageUpload bytes of RGBA) only alone.
inline constexpr size_t kLargeImageUpload = size_t{4} << 20;
inline constexpr uint32_t kImageUploadsPerFrame = 8;

// The place step for a widget placed at `rect` (main thread). Without an image, or with one marked for
// `redecode`: far -> the pending job is cancelled (its handle dropped, its cancel mark set and notified); in
// view or near -> the job's priority is set, or, with no job yet and a source, a new job is submitted to `que`.
// With an image and no texture (or a stale one): the texture is found in or made for the image texture
// registry (shared pixels) or made for the widget alone; nothing for a context without a GPU, or when the
// texture cannot be made (logged, tried again next place).
// A texture beyond the frame's upload budget (above) is put off: then the result is false, and the widget asks
// to be placed again in the next frame.
bool place_image_state(ImageWidgetState& st, Rect rect, UiContextData& ctx, klib::PrioTaskQue& que,
                       const ImageDecodeJobFactory& make_job);

}  // namespace kgui
