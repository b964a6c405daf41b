/*
 * Draws a tree's frames into a texture by standing in as the window's frame target. A render runs
 * the tree's frame cycle, then records, encodes and draws under the view's lock, with the renderer
 * getting the texture through acquire(). A new frame drops the cached image; the next pixel or PNG
 * request reads the texture back and keeps that copy until another frame.
 */
#include "kgui/testing/offscreen_window.h"

#include <filesystem>
#include <fstream>
#include <utility>

#include <gtest/gtest.h>

#include "kgui/testing/window_events.h"
#include "kgui/ui/ui_context/gpu/render_frame_to_gpu.h"
#include "kgui/ui/ui_context/gpu/ui_pipelines.h"
#include "klib/tools/image_tools.h"

namespace kgui::testing {

using kgpu::testing::must;

OffscreenWindow::OffscreenWindow(uint32_t width, uint32_t height, kgpu::TextureFormat format, float scale,
                                 TreeRoot root)
    : device(kgpu::testing::gpu().device),
      queue(kgpu::testing::gpu().queue),
      target(must(device.create_texture({.label = "offscreen frame",
                                         .size = {width, height, 1},
                                         .format = format,
                                         .usage = kgpu::TextureUsage::RenderAttachment | kgpu::TextureUsage::CopySrc |
                                                  kgpu::TextureUsage::CopyDst}))),
      format(format),
      tree(width, height, scale, root) {
  // The device is shared by the process: messages left from earlier use are emptied here, so the
  // destructor reports none of them against this window.
  kgpu::testing::take_validation_messages();
  UiContext& ctx = tree.ctx();
  ctx.gpu = std::make_unique<UiGpu>(
      must(create_ui_pipelines(device, queue, format, {{0, 0}, {width, height}}, scale, ctx.meta)));
  // No zoom: `scale` device pixels per logical unit.
  ctx.meta.zoom = 1;
  ctx.meta.window_scale = scale;
  ctx.meta.set_viewport({0, 0}, {width, height});
  must(write_ui_meta(*ctx.gpu, ctx.meta));
  // Cleared after the write above, so the set-up itself doesn't reach the first frame as a change
  // or a resize.
  ctx.meta.changes = 0;
  ctx.meta.resized = false;
  // Not owned: the window lets go of it when this ends.
  tree.window->lock.lock()->frame_target = std::shared_ptr<FrameTarget>(this, [](FrameTarget*) {});
}

OffscreenWindow::~OffscreenWindow() {
  // Let go before the members are destroyed: the pointer's deleter does nothing, so holding it
  // doesn't keep this object alive.
  tree.window->lock.lock()->frame_target.reset();
  // Submitted work finishes before the messages are collected and the texture goes away.
  must(device.poll(kgpu::PollMode::Wait));
  for (const std::string& m : kgpu::testing::take_validation_messages()) ADD_FAILURE() << "validation: " << m;
}

kgpu::Result<AcquiredFrame> OffscreenWindow::acquire() {
  ++acquired;
  // A frame on its way, whoever draws it (the frame pipeline too): the last read-back is stale.
  image_.reset();
  if (fail_next_acquire) {
    // Copies the error and leaves it set; the exchange below clears it, so just one acquisition
    // fails. Without an error set, `fail_every_acquire` has no effect.
    if (fail_every_acquire) return std::unexpected(*fail_next_acquire);
    return std::unexpected(*std::exchange(fail_next_acquire, std::nullopt));
  }
  // The suboptimal flag is used up by one successful acquisition; a failed one leaves it set. The
  // present callback captures `this`, so it must not run after the window is gone.
  return AcquiredFrame{target, std::exchange(next_suboptimal, false), [this] { ++presented; }};
}

std::function<void()> OffscreenWindow::retry() const {
  // The callback shares ownership of the counter, so a late retry still has one to add to.
  return [retries = retries] { retries->fetch_add(1); };
}

void OffscreenWindow::inject(kshell::WindowEvent event) { testing::inject(tree, std::move(event)); }

bool OffscreenWindow::render(const std::function<void(UiContextData&)>& record) {
  tree.frame();
  bool shown = false;
  {
    auto v = tree.view->lock.lock();
    UiContext& ctx = tree.ctx();
    if (record) record(ctx);
    ctx.encode_buffers();
    shown = render_frame_to_gpu(ctx, *this);
  }
  image_.reset();
  return shown;
}

bool OffscreenWindow::redraw() {
  bool shown = false;
  {
    auto v = tree.view->lock.lock();
    shown = render_frame_to_gpu(tree.ctx(), *this);
  }
  image_.reset();
  return shown;
}

const kgpu::testing::Image& OffscreenWindow::read_back() {
  if (!image_) {
    image_ = kgpu::testing::read_texture(device, target);
    // Swaps the first and third byte of each pixel: a stored 0, 128, 255, 220 becomes 255, 128, 0,
    // 220. sRGB values are reordered, not decoded.
    if (format == kgpu::TextureFormat::Bgra8Unorm || format == kgpu::TextureFormat::Bgra8UnormSrgb) {
      for (size_t i = 0; i + 3 < image_->bytes.size(); i += 4) std::swap(image_->bytes[i], image_->bytes[i + 2]);
    }
  }
  return *image_;
}

std::string OffscreenWindow::save_test_frame() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // Needs a running test, as the info is null outside one. A second save in the same test
  // overwrites the first.
  const std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) / (std::string(info->test_suite_name()) + "." + info->name());
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "frame.png").string();
  write_png(path);
  return path;
}

void OffscreenWindow::write_png(const std::string& path) {
  const kgpu::testing::Image& image = read_back();
  auto png = klib::encode_rgba_png(image.width, image.bytes);
  ASSERT_TRUE(png.has_value()) << "PNG encoding failed";
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

}  // namespace kgui::testing
