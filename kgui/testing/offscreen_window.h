#pragma once

// OffscreenWindow: a window without SDL for tests that look at pixels: the process's validated lavapipe device,
// a texture standing in for the surface texture, and a TestTree.
//
//   kgui::testing::OffscreenWindow window(64, 32, kgpu::TextureFormat::Bgra8Unorm);
//   window.background = {0, 0, 1, 1};
//   window.render();
//   EXPECT_EQ(window.pixel(3, 3), (Rgba{0, 0, 255, 255}));
//   window.write_png(::testing::TempDir() + "frame.png");
//
// Any validation message met while the window lives fails the test when it ends. Pixels read back are in
// R, G, B, A order whatever the target's format.

#include <cstdint>
#include <optional>
#include <string>

#include "kgpu/testing/gpu_fixture.h"
#include "kgui/testing/test_tree.h"

namespace kgui::testing {

class OffscreenWindow {
 public:
  OffscreenWindow(uint32_t width, uint32_t height, kgpu::TextureFormat format = kgpu::TextureFormat::Rgba8Unorm,
                  float scale = 1);
  ~OffscreenWindow();
  OffscreenWindow(const OffscreenWindow&) = delete;
  OffscreenWindow& operator=(const OffscreenWindow&) = delete;

  kgpu::Device device;
  kgpu::Queue queue;
  // The stand-in for the surface texture (render attachment, copy source).
  kgpu::Texture target;
  kgpu::TextureFormat format;
  TestTree tree;
  kgpu::Color background{1, 1, 1, 1};

  // One frame: the tree's passes, then the target cleared to `background`. The recorded widgets are drawn
  // once the renderer exists.
  void render();
  // The target as the last render left it (256-byte row pitch on the way, tight rows here).
  const kgpu::testing::Image& read_back();
  kgpu::testing::Rgba pixel(uint32_t x, uint32_t y) { return read_back().at(x, y); }
  // Writes the last frame as a PNG file.
  void write_png(const std::string& path);

 private:
  std::optional<kgpu::testing::Image> image_;
};

}  // namespace kgui::testing
