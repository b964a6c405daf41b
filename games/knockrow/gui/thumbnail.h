#pragma once

// Scene thumbnails for the home view's tiles. A tile without a current image queues a request; one task per
// queue takes the requests in order, answers each from the thumbnail cache when the stored image was made from
// this version of the scene and is large enough, and otherwise draws the scene offscreen with a render manager
// of its own, reads the pixels back, encodes them as PNG and stores the record in the cache.
//
//   queue_thumbnail(ThumbnailRequest{scene, view_ctx, {220, 220}, [slot](GameResult<ThumbnailRecord> r) {
//     if (r) show(r->data);                 // PNG bytes; on a worker thread of the runtime
//   }});
//
// Every request ends with exactly one `on_done` call, with the record or the error (cache open or read, a
// scene whose tracks cannot be laid out, the GPU, PNG encoding, cache write); the queue then goes on.
// The cache is flushed once each time the queue runs dry.
//
// Locks: the queue's TinyLock is held only to push or pop one request or flip `running`; the view context's
// lock only while the render manager is made (taken by yielding to the runtime, never by spinning). The task
// never blocks a thread on the GPU: the device's poll thread (GpuPair) completes its waits.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "games/knockrow/cache_data/thumbnail_cache.h"
#include "games/knockrow/data/game_error.h"
#include "games/knockrow/gui/view_ctx.h"
#include "games/knockrow/render_3d/render_manager.h"
#include "games/knockrow/types/scene_layout.h"
#include "games/knockrow/types/thumbnail_record.h"
#include "kgpu/kgpu.h"
#include "klib/sync/locks/tiny_lock.h"
#include "klib/task/future.h"
#include "klib/task/task.h"
#include "klib/utils/notifier/data_notifier.h"

namespace knockrow::gui {

struct ThumbnailRequest {
  SceneLayout scene;  // a copy; its id keys the cached image
  ViewCtx view_ctx;
  std::pair<float, float> size;  // logical width and height; the scene list asks for 220 x 220
  std::move_only_function<void(GameResult<ThumbnailRecord>)> on_done;
};

// The scene as it is drawn: the explicit tiles followed by every track's tiles (the play view shows that too).
// Fails when a track cannot be laid out.
GameResult<SceneLayout> scene_with_track_tiles(const SceneLayout& scene);

// Pixels for a logical size at a scale, per axis: rounded half away from zero, negative and NaN as 0, at most
// u32's maximum. The render manager sizes its targets by the same rule.
std::pair<uint32_t, uint32_t> thumbnail_pixel_size(std::pair<float, float> size, float scale);

// How a render target `width` pixels wide (4 bytes a pixel) is read back: every buffer row starts at a multiple
// of 256 bytes. When the padded width differs from the target's, the image goes through a staging texture of
// the padded width first, so that the copy into the buffer covers whole rows.
struct ReadbackLayout {
  uint32_t width = 0;         // the target's
  uint32_t row_bytes = 0;     // the padded row: the least multiple of 256 not below 4 x width
  uint32_t padded_width = 0;  // row_bytes / 4
  bool staging() const;
  static ReadbackLayout of(uint32_t width);
};

// Ready once every piece of work submitted to `queue` before the call has finished (the device's poll
// thread runs the callback). Copies share the signal.
klib::DataNotifier<> queue_work_done_listener(const kgpu::Queue& queue);

// A rendered thumbnail before encoding: tightly packed RGBA rows, top row first.
struct ThumbnailPixels {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

// Draws the scene (its tiles and every track's tiles) offscreen at `size` in the view context's scale and
// reads the image back. Fails when the tracks cannot be laid out, the size is empty or the GPU fails.
// `last` holds the render manager of the thumbnail drawn before (if any; its textures are drawn into again
// when they suit) and is left holding this one's.
klib::Future<GameResult<ThumbnailPixels>> render_thumbnail(const SceneLayout& scene, const ViewCtx& view_ctx,
                                                           std::pair<float, float> size,
                                                           std::optional<RenderManager>& last);

// The thumbnail record of the rendered pixels: PNG data, stamped now and with the scene's `modified_at`.
GameResult<ThumbnailRecord> encode_thumbnail(const ThumbnailPixels& pixels, uint64_t src_modified_at);

// A queue of thumbnail requests over one cache. The process's queue serves the cache "cache.db"; tests make
// their own over a temporary cache. A queue must outlive the tasks it spawns.
class ThumbnailQueue {
 public:
  explicit ThumbnailQueue(ThumbnailCacheCell& cache) : cache_(cache) {}

  static ThumbnailQueue& process();

  // Appends the request; when no task is draining the queue, spawns one and hands back its join handle
  // (dropping it lets the task run on). Any thread; waits for nothing.
  std::optional<klib::Task<void>> queue(ThumbnailRequest request);

 private:
  // Answers requests until the queue is empty, then flushes the cache.
  klib::Future<void> thumbnail_task();
  klib::Future<void> answer(ThumbnailRequest request, std::optional<RenderManager>& last);

  ThumbnailCacheCell& cache_;
  struct Pending {
    std::deque<ThumbnailRequest> requests;
    bool running = false;  // a task is draining `requests`
  };
  klib::TinyLock<Pending> pending_;
};

// Queues a request on the process's queue.
void queue_thumbnail(ThumbnailRequest request);

}  // namespace knockrow::gui
