/*
 * Answers queued thumbnail requests, drawing a scene only when the cached image does not fit.
 * `queue` starts a task if none is draining; the task pops one request at a time and awaits
 * `answer`, which checks the cache and otherwise goes through `render_thumbnail`,
 * `encode_thumbnail` and the cache write. The request list and its `running` flag change under one
 * lock, so no request is left without a task. The render manager in `last` belongs to a single
 * drain and passes from one thumbnail to the next without a lock. Errors travel back as values
 * until `answer` hands them to the request's callback.
 */
#include "games/knockrow/gui/thumbnail.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "games/knockrow/render_3d/render_manager.h"
#include "kgui/gpu_utils/buffer_texture_tools.h"
#include "klib/tools/image_tools.h"

namespace knockrow::gui {
namespace {

// `what` names the failed step: "submit" gives "thumbnail submit failed: " followed by the GPU's
// message.
GameError gpu_error(const char* what, const kgpu::Error& e) {
  return GameError(fmt::format("thumbnail {} failed: {}", what, e.message));
}

// The rectangle from the origin to `size`; a negative length runs from that value to 0.
ViewRect rect_of(std::pair<float, float> size) {
  // A size of {220, -10} gives the rectangle 0, -10, 220, 0.
  return ViewRect{std::min(0.0f, size.first), std::min(0.0f, size.second), std::max(0.0f, size.first),
                  std::max(0.0f, size.second)};
}

}  // namespace

GameResult<SceneLayout> scene_with_track_tiles(const SceneLayout& scene) {
  auto expanded = scene.expanded_tiles();
  if (!expanded) return std::unexpected(GameError(expanded.error().message()));
  SceneLayout draw = scene;
  // Replaces the tiles instead of appending, because the expanded list already starts with the
  // explicit ones, which would otherwise be drawn twice.
  draw.tiles = std::move(expanded->tiles);
  return draw;
}

std::pair<uint32_t, uint32_t> thumbnail_pixel_size(std::pair<float, float> size, float scale) {
  return {view_pixels(size.first, scale), view_pixels(size.second, scale)};
}

bool ReadbackLayout::staging() const { return padded_width != width; }

// Rounds the row up to the alignment. A width of 440 needs 1760 bytes, which becomes 7 x 256 =
// 1792, or 448 pixels, so a staging texture is used. A width of 64 fills 256 bytes exactly and
// needs none.
ReadbackLayout ReadbackLayout::of(uint32_t width) {
  const uint64_t bytes = uint64_t{width} * 4;
  const uint64_t a = kgpu::kCopyBytesPerRowAlignment;
  const auto row = static_cast<uint32_t>((bytes + a - 1) / a * a);
  return ReadbackLayout{width, row, row / 4};
}

// Call it after the submit it should cover. The callback holds its own copy of the notifier, so it
// can still fire when the caller's copy is gone.
klib::DataNotifier<> queue_work_done_listener(const kgpu::Queue& queue) {
  klib::DataNotifier<> done;
  queue.on_submitted_work_done([done]() mutable { done.set_unit(); });
  return done;
}

// The coroutine keeps references to its arguments, so the caller must keep the scene, the context
// and `last` alive until it has finished. `answer` does so by holding the request in its own frame
// while it waits.
klib::Future<GameResult<ThumbnailPixels>> render_thumbnail(const SceneLayout& scene, const ViewCtx& view_ctx,
                                                           std::pair<float, float> size,
                                                           std::optional<RenderManager>& last) {
  auto draw = scene_with_track_tiles(scene);
  if (!draw) co_return std::unexpected(std::move(draw.error()));

  // Declared outside the block so that the render manager outlives the context's lock, which is
  // released before the drawing starts.
  std::optional<kgpu::Result<RenderManager>> made;
  {
    auto ctx = co_await view_ctx->lock_async();
    if (!ctx->gpu.device) co_return std::unexpected(GameError("thumbnail request in a window without a GPU"));
    // Empties `last` before the outcome is known. A failure from here on leaves it empty, and the
    // next thumbnail starts without a manager to reuse.
    made.emplace(RenderManager::create(ctx->gpu, rect_of(size), *draw, kgpu::TextureUsage::CopySrc,
                                       std::exchange(last, std::nullopt)));
  }
  if (!*made) co_return std::unexpected(gpu_error("render manager", made->error()));
  const RenderManager& render = **made;

  const play_base::TargetSize target = render.target_size();
  const play_base::GpuPair& pair = render.edit_handle()->gpu();
  const kgpu::Device& device = pair.device();
  const ReadbackLayout layout = ReadbackLayout::of(target.width);

  // Sized for padded rows: a 440 x 440 target takes 1792 x 440 = 788,480 bytes.
  auto buffer = device.create_buffer({.size = uint64_t{layout.row_bytes} * target.height,
                                      .usage = kgpu::BufferUsage::MapRead | kgpu::BufferUsage::CopyDst});
  if (!buffer) co_return std::unexpected(gpu_error("read-back buffer", buffer.error()));
  kgpu::Texture source = render.resolve_texture();
  if (layout.staging()) {
    auto staging = device.create_texture({.size = {layout.padded_width, target.height, 1},
                                          .format = kgpu::TextureFormat::Rgba8Unorm,
                                          .usage = kgpu::TextureUsage::CopySrc | kgpu::TextureUsage::CopyDst});
    if (!staging) co_return std::unexpected(gpu_error("staging texture", staging.error()));
    // From here on `source` is whichever texture the buffer copy reads: the staging texture, or
    // the resolve texture when no padding is needed.
    source = std::move(*staging);
  }
  // The frame goes to the GPU in short pieces, each finished before the next is sent: the window's own
  // frames, on the same queue, then wait for one piece at most instead of the whole thumbnail.
  const uint32_t pieces = render.frame_pieces();
  for (uint32_t piece = 0; piece < pieces; ++piece) {
    auto encoder = device.create_command_encoder();
    if (!encoder) co_return std::unexpected(gpu_error("command encoder", encoder.error()));
    render.render_piece(*encoder, piece);
    const bool final_piece = piece + 1 == pieces;
    if (final_piece) {
      if (layout.staging()) {
        // Fills just the target's columns. The padding columns to the right carry no image and are
        // cut off after the read-back.
        encoder->copy_texture_to_texture({render.resolve_texture()}, {source}, {target.width, target.height, 1});
      }
      encoder->copy_texture_to_buffer({source}, {*buffer, {.bytes_per_row = layout.row_bytes}},
                                      {layout.padded_width, target.height, 1});
    }
    auto commands = encoder->finish();
    if (!commands) co_return std::unexpected(gpu_error("recording", commands.error()));
    if (auto s = pair.queue().submit(std::move(*commands)); !s)
      co_return std::unexpected(gpu_error("submit", s.error()));
    // The last piece is not waited for here; the waits after the loop cover it together with the
    // mapping.
    if (final_piece) break;
    // The listener is registered after the submit, so that it covers this piece, and before the
    // poll that lets its callback run.
    klib::DataNotifier<> piece_done = queue_work_done_listener(pair.queue());
    pair.spawn_poll();
    co_await piece_done.wait();
  }

  klib::DataNotifier<> work_done = queue_work_done_listener(pair.queue());
  klib::DataNotifier<kgpu::Result<void>> mapped;
  // Both callbacks are registered before the single `spawn_poll` below, which serves the two of
  // them.
  buffer->map_async(0, buffer->size(), [mapped](kgpu::Result<void> r) mutable { mapped.set(std::move(r)); });
  pair.spawn_poll();
  co_await work_done.wait();
  const kgpu::Result<void>& map_result = co_await mapped.wait();
  if (!map_result) co_return std::unexpected(gpu_error("read-back mapping", map_result.error()));

  // The span is valid only until `unmap`, so `unpad_rows` has to copy the pixels out first. At a
  // width of 440 it keeps 1760 of each 1792 bytes.
  const std::span<const std::byte> bytes = buffer->mapped_range();
  ThumbnailPixels pixels{target.width, target.height,
                         kgui::unpad_rows(target.width, target.height, 4,
                                          std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))};
  buffer->unmap();
  // Reached on success alone, so `last` never holds the manager of a failed thumbnail.
  last = render;
  co_return pixels;
}

GameResult<ThumbnailRecord> encode_thumbnail(const ThumbnailPixels& pixels, uint64_t src_modified_at) {
  auto png = klib::encode_rgba_png(pixels.width, pixels.rgba);
  if (!png) return std::unexpected(GameError(fmt::format("thumbnail encoding failed: {}", png.error().text)));
  ThumbnailRecord record = ThumbnailRecord::create();
  record.data = std::move(*png);
  // `answer` later compares this stamp with the scene's own to tell whether the image is out of
  // date.
  record.src_modified_at = src_modified_at;
  record.width = pixels.width;
  record.height = pixels.height;
  return record;
}

ThumbnailQueue& ThumbnailQueue::process() {
  // Never destroyed: it must outlive its task, which may still run on a runtime worker while the process exits.
  static auto& queue = *new ThumbnailQueue(ThumbnailCacheCell::process());
  return queue;
}

std::optional<klib::Task<void>> ThumbnailQueue::queue(ThumbnailRequest request) {
  {
    // The push and the test of `running` share one lock with the task's check for an empty list.
    // Either the running task still sees this request, or it has already cleared the flag and a
    // new task starts here.
    auto p = pending_.lock();
    p->requests.push_back(std::move(request));
    if (p->running) return std::nullopt;
    p->running = true;
  }
  return klib::AppRuntime::spawn(thumbnail_task());
}

klib::Future<void> ThumbnailQueue::thumbnail_task() {
  // The render manager of the last thumbnail drawn, kept while the queue drains: the next one finds the scene
  // programs built and draws into its textures.
  std::optional<RenderManager> last;
  for (;;) {
    std::optional<ThumbnailRequest> request;
    {
      auto p = pending_.lock();
      if (p->requests.empty()) {
        // Cleared under the same lock that found the list empty. A request arriving during the
        // flush below therefore starts a second task, with its own `last`.
        p->running = false;
        break;
      }
      request.emplace(std::move(p->requests.front()));
      p->requests.pop_front();
    }
    // Awaited outside the lock, so new requests can be queued while this one is drawn.
    co_await answer(std::move(*request), last);
  }
  // One flush per drained queue; a failure leaves the records to the database's idle cleaning.
  if (auto cache = co_await cache_.open()) (void)co_await (*cache)->flush();
}

klib::Future<void> ThumbnailQueue::answer(ThumbnailRequest request, std::optional<RenderManager>& last) {
  // Takes the callback out of the request and calls it, so it can run once only; each path below
  // must call `done` a single time and then end.
  auto done = [&request](GameResult<ThumbnailRecord> r) { std::exchange(request.on_done, nullptr)(std::move(r)); };
  if (!request.view_ctx) co_return done(std::unexpected(GameError("thumbnail request without a window")));
  auto cache = co_await cache_.open();
  if (!cache) co_return done(std::unexpected(std::move(cache.error())));
  // The key carries neither size nor version, which is why both are checked against the stored
  // record below.
  const kdb::ThumbnailId key{request.scene.id, 0};
  auto stored = co_await (*cache)->get(key);
  if (!stored) co_return done(std::unexpected(std::move(stored.error())));

  float scale = 1.0f;
  {
    auto ctx = co_await request.view_ctx->lock_async();
    scale = ctx->gpu.scale;
  }
  const auto [want_w, want_h] = thumbnail_pixel_size(request.size, scale);
  // Any difference in `modified_at` forces a new drawing, and both axes must be large enough. At
  // scale 2 a 220 x 220 request wants 440 x 440, so an image stored at 220 x 220 is drawn again.
  if (*stored && (*stored)->src_modified_at == request.scene.modified_at && want_w <= (*stored)->width &&
      want_h <= (*stored)->height) {
    co_return done(std::move(**stored));
  }

  auto pixels = co_await render_thumbnail(request.scene, request.view_ctx, request.size, last);
  if (!pixels) co_return done(std::unexpected(std::move(pixels.error())));
  auto record = encode_thumbnail(*pixels, request.scene.modified_at);
  if (!record) co_return done(std::unexpected(std::move(record.error())));
  // The record is stored before it is handed out, so a failed write is reported as an error even
  // though the image was made.
  if (auto put = co_await (*cache)->put(key, *record); !put) co_return done(std::unexpected(std::move(put.error())));
  done(std::move(*record));
}

void queue_thumbnail(ThumbnailRequest request) { ThumbnailQueue::process().queue(std::move(request)); }

}  // namespace knockrow::gui
