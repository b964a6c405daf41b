// A window surface on an X display (scripts/test.sh starts Xvfb): frames cleared, read back and
// presented; resizes; surface misuse; the X connection the driver talks through. Without a display the tests
// skip, and fail under CI=true.

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kgpu/kgpu.h"
#include "kgpu/testing/gpu_fixture.h"
#include "klib/testing/skip_unavailable.h"
// Last: Xlib's macros (None, Bool, ...) would clash with the names in the headers above.
#include <SDL2/SDL_syswm.h>

namespace kgpu {
namespace {

using testing::must;

// Starts SDL's video on a display; empty when it did, else why not. Without a display SDL falls back to drivers
// that draw nowhere (the test command names the X11 driver, so there SDL reports the failure itself).
std::string start_display_video() {
  const char* display = std::getenv("DISPLAY");
  const std::string where = std::string("no display reachable at DISPLAY=") + (display ? display : "") + ": ";
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return where + SDL_GetError();
  const std::string driver = SDL_GetCurrentVideoDriver();
  if (driver == "x11" || driver == "wayland") return {};
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return where + "SDL chose its " + driver + " video driver";
}

class SurfaceTest : public testing::GpuTest {
 protected:
  void SetUp() override {
    if (std::string why = start_display_video(); !why.empty()) return klib::testing::skip_unavailable(why);
    window_ = SDL_CreateWindow("kgpu surface test", 0, 0, 64, 48, SDL_WINDOW_VULKAN);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    surface_ = must(testing::gpu().instance.create_surface(window_));
    SurfaceCapabilities caps = surface_.capabilities(testing::gpu().adapter);
    ASSERT_FALSE(caps.formats.empty());
    format_ = caps.formats.front();
    ASSERT_TRUE(has(caps.usages, TextureUsage::RenderAttachment | TextureUsage::CopySrc));
  }
  void TearDown() override {
    surface_ = {};
    // A frame's texture holds its swapchain until the device has finished with it, and the swapchain's end
    // talks to the X server: let it go before SDL closes the display connection.
    EXPECT_TRUE(device.poll(PollMode::Wait).has_value());
    if (window_ != nullptr) {
      SDL_DestroyWindow(window_);
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    GpuTest::TearDown();
  }

  Result<void> configure(std::uint32_t width, std::uint32_t height) {
    return surface_.configure(device, {.usage = TextureUsage::RenderAttachment | TextureUsage::CopySrc,
                                       .format = format_,
                                       .width = width,
                                       .height = height});
  }

  // Clears the texture to `color`, reads its top-left texel back as RGBA, and presents it.
  testing::Rgba clear_and_present(SurfaceTexture frame, Color color) {
    const Texture& texture = frame.texture();
    Buffer read = must(
        device.create_buffer({.label = "frame", .size = 256, .usage = BufferUsage::MapRead | BufferUsage::CopyDst}));
    CommandEncoder encoder = must(device.create_command_encoder({.label = "frame"}));
    encoder.begin_render_pass({.color_attachments = {{.view = must(texture.create_view()), .clear_value = color}}});
    encoder.copy_texture_to_buffer({texture}, {read, {.bytes_per_row = 256}}, {1, 1, 1});
    must(queue.submit(must(encoder.finish())));
    frame.present();
    read.map_async(0, 4, [](Result<void> r) { EXPECT_TRUE(r.has_value()); });
    must(device.poll(PollMode::Wait));
    auto bytes = read.mapped_range();
    testing::Rgba texel;
    for (int i = 0; i < 4; ++i) texel[i] = std::to_integer<std::uint8_t>(bytes[i]);
    if (format_ == TextureFormat::Bgra8Unorm || format_ == TextureFormat::Bgra8UnormSrgb) {
      std::swap(texel[0], texel[2]);
    }
    return texel;
  }

  SDL_Window* window_ = nullptr;
  Surface surface_;
  TextureFormat format_ = TextureFormat::Bgra8Unorm;
};

TEST_F(SurfaceTest, FramesAreClearedAndPresentedAcrossAResize) {
  must(configure(64, 48));
  const std::pair<Color, testing::Rgba> frames[] = {
      {{1, 0, 0, 1}, {255, 0, 0, 255}}, {{0, 1, 0, 1}, {0, 255, 0, 255}}, {{0, 0, 1, 1}, {0, 0, 255, 255}}};
  for (const auto& [color, expected] : frames) {
    SurfaceTexture frame = must(surface_.get_current_texture());
    EXPECT_EQ(frame.texture().size(), (Extent3d{64, 48, 1}));
    EXPECT_TRUE(testing::near(clear_and_present(std::move(frame), color), expected));
  }

  SDL_SetWindowSize(window_, 80, 40);
  SDL_PumpEvents();
  must(configure(80, 40));
  EXPECT_EQ(surface_.configuration()->width, 80u);
  SurfaceTexture frame = must(surface_.get_current_texture());
  EXPECT_EQ(frame.texture().size(), (Extent3d{80, 40, 1}));
  EXPECT_TRUE(testing::near(clear_and_present(std::move(frame), {1, 1, 1, 1}), {255, 255, 255, 255}));
}

TEST_F(SurfaceTest, AResizedWindowGetsTexturesOfItsNewSizeWithoutReconfiguring) {
  must(configure(64, 48));
  clear_and_present(must(surface_.get_current_texture()), {0, 0, 0, 1});
  SDL_SetWindowSize(window_, 72, 56);
  SDL_PumpEvents();
  // The first frame after the resize may still be of the old size; the surface then finds itself
  // out of date and is rebuilt at the window's size.
  for (int frame = 0; frame < 3; ++frame) {
    SurfaceTexture texture = must(surface_.get_current_texture());
    if (texture.texture().size() == Extent3d{72, 56, 1}) {
      EXPECT_EQ(surface_.configuration()->height, 56u);
      return;
    }
    clear_and_present(std::move(texture), {0, 0, 0, 1});
  }
  ADD_FAILURE() << "the surface did not follow the window's new size";
}

TEST_F(SurfaceTest, DiscardedFramesAndMisuseLeaveTheSurfaceUsable) {
  auto unconfigured = surface_.get_current_texture();
  ASSERT_FALSE(unconfigured.has_value());
  EXPECT_EQ(unconfigured.error().kind, ErrorKind::Validation);
  auto bad_size = configure(0, 48);
  ASSERT_FALSE(bad_size.has_value());
  EXPECT_EQ(bad_size.error().kind, ErrorKind::Validation);

  must(configure(64, 48));
  must(surface_.get_current_texture()).discard();
  { SurfaceTexture dropped = must(surface_.get_current_texture()); }
  SurfaceTexture frame = must(surface_.get_current_texture());
  EXPECT_TRUE(testing::near(clear_and_present(std::move(frame), {0, 1, 0, 1}), {0, 255, 0, 255}));
}

// The driver talks to the X server through the surface's own connection: configuring the surface and presenting
// frames sends no request through SDL's. The event loop sleeps on SDL's connection, and a thread reading it
// meanwhile (as the driver does at every round trip) could take an event that the sleeping loop would then not
// see, a wake from another thread included.
TEST_F(SurfaceTest, ConfiguringAndPresentingSendNothingThroughSdlsXConnection) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  ASSERT_TRUE(SDL_GetWindowWMInfo(window_, &info)) << SDL_GetError();
  if (info.subsystem != SDL_SYSWM_X11) return klib::testing::skip_unavailable("the window is not on X11");
  Display* display = info.info.x11.display;
  const unsigned long next_request = XNextRequest(display);
  must(configure(64, 48));
  for (Color color : {Color{1, 0, 0, 1}, Color{0, 1, 0, 1}}) {
    EXPECT_TRUE(testing::near(clear_and_present(must(surface_.get_current_texture()), color),
                              {uint8_t(color.r * 255), uint8_t(color.g * 255), 0, 255}));
  }
  EXPECT_EQ(XNextRequest(display), next_request);
}

}  // namespace
}  // namespace kgpu
