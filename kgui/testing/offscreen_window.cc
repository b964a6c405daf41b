#include "kgui/testing/offscreen_window.h"

#include <fstream>
#include <utility>

#include "klib/tools/image_tools.h"

namespace kgui::testing {

using kgpu::testing::must;

OffscreenWindow::OffscreenWindow(uint32_t width, uint32_t height, kgpu::TextureFormat format, float scale)
    : device(kgpu::testing::gpu().device),
      queue(kgpu::testing::gpu().queue),
      target(kgpu::testing::make_target(device, width, height, format)),
      format(format),
      tree(width, height, scale) {
  kgpu::testing::take_validation_messages();
}

OffscreenWindow::~OffscreenWindow() {
  for (const std::string& m : kgpu::testing::take_validation_messages()) ADD_FAILURE() << "validation: " << m;
}

void OffscreenWindow::render() {
  tree.frame();
  kgpu::CommandEncoder encoder = must(device.create_command_encoder({.label = "offscreen frame"}));
  {
    kgpu::RenderPass pass = encoder.begin_render_pass(
        {.label = "offscreen frame", .color_attachments = {{.view = must(target.create_view()), .clear_value = background}}});
  }
  must(queue.submit(must(encoder.finish())));
  image_.reset();
}

const kgpu::testing::Image& OffscreenWindow::read_back() {
  if (!image_) {
    image_ = kgpu::testing::read_texture(device, target);
    if (format == kgpu::TextureFormat::Bgra8Unorm) {
      for (size_t i = 0; i + 3 < image_->bytes.size(); i += 4) std::swap(image_->bytes[i], image_->bytes[i + 2]);
    }
  }
  return *image_;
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
