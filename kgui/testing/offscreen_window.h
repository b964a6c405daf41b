#pragma once

// OffscreenWindow: a window without SDL for tests that look at pixels: the process's validated lavapipe device,
// a texture standing in for the surface texture, a TestTree whose context has the window's GPU side, and
// frames drawn by the renderer the program uses.
//
//   kgui::testing::OffscreenWindow window(64, 32, kgpu::TextureFormat::Bgra8Unorm);
//   window.render([](UiContextData& ctx) { ctx.push_rect({0, 0, 8, 8}, Color{255, 0, 0, 255}); });
//   EXPECT_EQ(window.pixel(3, 3), (Rgba{255, 0, 0, 255}));
//   window.write_png(::testing::TempDir() + "frame.png");
//   window.inject(kshell::wev::CursorMoved{4, 4});   // input finds what the last frame placed
//
// `scale` is the device pixels per logical unit (the window's zoom is 1). Any validation message met while the
// window lives fails the test when it ends. Pixels read back are in R, G, B, A order whatever the target's
// format.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "kgpu/testing/gpu_fixture.h"
#include "kgui/testing/test_tree.h"
#include "kgui/ui/ui_context/gpu/frame_target.h"
#include "kshell/event_loop/window_event.h"

namespace kgui::testing {

class OffscreenWindow final : public FrameTarget {
 public:
  // The tree's window presents its frames here (its frame target) for as long as this lives.
  OffscreenWindow(uint32_t width, uint32_t height, kgpu::TextureFormat format = kgpu::TextureFormat::Rgba8Unorm,
                  float scale = 1, TreeRoot root = TreeRoot::Widget);
  ~OffscreenWindow() override;
  OffscreenWindow(const OffscreenWindow&) = delete;
  OffscreenWindow& operator=(const OffscreenWindow&) = delete;

  kgpu::Device device;
  kgpu::Queue queue;
  // The stand-in for the surface texture (render attachment, copy source and destination).
  kgpu::Texture target;
  kgpu::TextureFormat format;
  TestTree tree;

  // One frame: the tree's frame cycle, then `record` on the context (as the root's render would), the upload
  // and the frame on the GPU. Returns what render_frame_to_gpu returned. The frame's completion is seen by the next
  // device poll (read_back waits for the GPU).
  bool render(const std::function<void(UiContextData&)>& record = {});
  // The last recording drawn again, as an immediate frame does, with whatever was rewritten in place since.
  bool redraw();
  // The target as the last frame left it (256-byte row pitch on the way, tight rows here).
  const kgpu::testing::Image& read_back();
  kgpu::testing::Rgba pixel(uint32_t x, uint32_t y) { return read_back().at(x, y); }
  // A shell window event through the window's event handling, as the event loop hands one over
  // (window_events.h).
  void inject(kshell::WindowEvent event);
  // Writes the last frame as a PNG file.
  void write_png(const std::string& path);
  // Writes the last frame as frame.png in a folder of the running test's own (under the test temp folder), for
  // a look when a probe fails; returns the file's path.
  std::string save_test_frame();

  // What the next acquisition gives instead of the texture (an error, or a suboptimal texture); with
  // `fail_every_acquire` every acquisition fails so.
  std::optional<kgpu::Error> fail_next_acquire;
  bool fail_every_acquire = false;
  bool next_suboptimal = false;
  // Acquisitions, presents and retry requests so far (retries may come from the device's poll).
  int acquired = 0;
  int presented = 0;
  std::shared_ptr<std::atomic<int>> retries = std::make_shared<std::atomic<int>>(0);

  kgpu::Result<AcquiredFrame> acquire() override;
  std::function<void()> retry() const override;

 private:
  std::optional<kgpu::testing::Image> image_;
};

}  // namespace kgui::testing
