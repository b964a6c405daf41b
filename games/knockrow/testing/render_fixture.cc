/*
 * Draws scenes off screen with the render manager and turns the result into something a test can
 * check. render_frame records, submits and waits; render_and_read builds on it to copy the
 * resolved image back, and pixel_of tells where a world point lands in that image. The context,
 * the frame and the read-back use the fixture's device, so a render manager drawn here must be
 * built on it and not on bench_device.
 */
#include "games/knockrow/testing/render_fixture.h"

#include <png.h>

#include <cmath>
#include <cstdio>
#include <memory>

namespace knockrow::testing {

using kgpu::testing::must;

const kgpu::Device& bench_device() {
  // Created on the first call and never deleted, so its destructor does not run at process exit.
  static kgpu::Device* d = [] {
    kgpu::Instance instance = must(kgpu::Instance::create());
    kgpu::Adapter adapter = must(instance.request_adapter({.force_fallback_adapter = true}));
    return new kgpu::Device(must(adapter.request_device({.label = "benchmark"})));
  }();
  return *d;
}

ViewGpuContext test_view_context(uint32_t surface_width, uint32_t surface_height, float scale) {
  const kgpu::testing::Gpu& gpu = kgpu::testing::gpu();
  return ViewGpuContext{.device = gpu.device,
                        .queue = gpu.queue,
                        .ui_format = kgpu::TextureFormat::Rgba8Unorm,
                        .ui_sample_count = 1,
                        .scale = scale,
                        .surface_width = surface_width,
                        .surface_height = surface_height};
}

void render_frame(const RenderManager& render) {
  const kgpu::testing::Gpu& gpu = kgpu::testing::gpu();
  kgpu::CommandEncoder encoder = must(gpu.device.create_command_encoder({.label = "scene frame"}));
  render.render(encoder);
  must(gpu.queue.submit(must(encoder.finish())));
  // Blocks until the GPU has finished, so a time measured around this function includes the
  // drawing.
  must(gpu.device.poll(kgpu::PollMode::Wait));
}

kgpu::testing::Image render_and_read(const RenderManager& render) {
  render_frame(render);
  return kgpu::testing::read_texture(kgpu::testing::gpu().device, render.resolve_texture());
}

glm::ivec2 pixel_of(const RenderManager& render, glm::vec3 world) {
  const glm::vec4 clip = render.camera_state().view_proj * glm::vec4(world, 1.0f);
  const play_base::TargetSize size = render.target_size();
  // Dividing by w gives -1 to 1 across the view, and y is flipped because rows count downwards. In
  // an 800 by 600 target, 0.5 and 0.5 after the division give column 600 and row 150. Nothing is
  // clamped, so a point outside the view gives a pixel outside the image.
  const float x = (clip.x / clip.w * 0.5f + 0.5f) * float(size.width);
  const float y = (0.5f - clip.y / clip.w * 0.5f) * float(size.height);
  return {int(std::floor(x)), int(std::floor(y))};
}

bool write_png(const std::string& path, const kgpu::testing::Image& image) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error in the calls below by jumping back here. The jump runs no destructors,
  // so keep objects that need one out of the code that follows.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file.get());
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t y = 0; y < image.height; ++y) {
    png_write_row(png, image.bytes.data() + size_t(y) * image.width * image.texel_size);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

kgpu::testing::Image decode_png(const std::vector<uint8_t>& data) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  kgpu::testing::Image out;
  if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) return out;
  // Set before PNG_IMAGE_SIZE, which derives the byte count from it: 4 bytes a pixel, so 24 for a
  // 2 by 3 image.
  image.format = PNG_FORMAT_RGBA;
  out.width = image.width;
  out.height = image.height;
  out.bytes.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means packed rows. A failed read drops the size and any pixels already
  // written.
  if (!png_image_finish_read(&image, nullptr, out.bytes.data(), 0, nullptr)) out = {};
  return out;
}

SceneLayout small_scene(uint64_t modified_at) {
  SceneLayout s;
  // Scenes made with different times get different ids; the same time gives the same id again.
  s.id = klib::IdV1{modified_at, 77};
  s.modified_at = modified_at;
  s.tiles = {{{-0.05f, 0.0f}, 0.0f, 0.0f}, {{0.02f, 0.0f}, 0.3f, 0.0f}};
  s.balls = {{{0.05f, 0.06f}, 0.0f, 0.025f}};
  CurveTrackData track;
  track.id = 1;
  track.path = {{-0.1f, -0.1f}, {0.0f, -0.15f}, {0.1f, -0.1f}};
  s.curve_tracks.push_back(track);
  s.camera = {{0.0f, 0.16f, 0.22f}, 0.0f, 0.6f};
  return s;
}

}  // namespace knockrow::testing
