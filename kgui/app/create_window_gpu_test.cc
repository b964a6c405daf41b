// Window creation on a real X display (Xvfb) with the software Vulkan driver, validation on: each run happens
// in a child process, because the event loop is made once per process, and ends by printing how many
// validation messages it met (each is printed as it comes).

#include "kgui/app/create_window_gpu.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "kgui/app/app_main.h"
#include "kgui/app/event_loop.h"
#include "kgui/app/exit_callbacks.h"
#include "kgui/app_event/post_app_event.h"
#include "kgui/testing/panel.h"
#include "kgui/testing/pinned_libraries.h"
#include "kgui/testing/test_widget.h"
#include "kgui/ui/ui_context/gpu/render_frame_to_gpu.h"
#include "kgui/ui/ui_context/gpu/resize_window_context.h"
#include "kgui/ui/ui_view/ui_view.h"
#include "klib/testing/skip_unavailable.h"

namespace kgui {
namespace {

// Records a frame of one rectangle, draws it through the window's surface and presents it; reports the size
// the surface is configured at.
std::string present_one_frame(WindowState& window) {
  auto w = window.lock.lock();
  auto view = w->view->lock.lock();
  UiContext& ctx = *view->ctx;
  begin_frame_reset(ctx);
  ctx.begin_render_step();
  ctx.push_rect({0, 0, 20, 10}, Color{200, 40, 40, 255});
  ctx.encode_buffers();
  SurfaceFrameTarget target(w->gpu, [] {});  // the caller tries again
  if (!render_frame_to_gpu(ctx, target)) return "skipped";
  auto config = w->gpu.surface.configuration();
  return std::to_string(config->width) + "x" + std::to_string(config->height);
}

std::atomic<int> validation_messages{0};

// The GPU instance of a child's run: validation on, messages printed and counted.
kgpu::InstanceDesc validated_gpu() {
  return {.validation = true, .on_validation_message = [](std::string_view m) {
            validation_messages.fetch_add(1);
            std::fprintf(stderr, "validation: %.*s\n", static_cast<int>(m.size()), m.data());
          }};
}

void print_validation_count() { std::fprintf(stderr, "validation messages: %d\n", validation_messages.load()); }

class GpuWindowApp final : public App {
 public:
  void init(const std::shared_ptr<AppShared>& app, bool) override {
    auto window = create_window_gpu(app, {.attributes = {.title = "gpu", .inner_size = {200, 120}},
                                          .root = [] { return std::make_unique<testing::TestWidget>("root"); },
                                          .relaxed_vsync = true,
                                          .focus_on_create = true});
    if (!window) {
      std::fprintf(stderr, "failed: %s\n", window.error().c_str());
      std::exit(2);
    }
    WindowState& state = **window;
    testing::pin_loaded_libraries();
    {
      // The application's lock comes before a window's: count the windows before taking the window's lock.
      const size_t windows = app->window_count();
      const std::shared_ptr<TextLookup> app_texts = app->state.lock()->text_lookup;
      auto w = state.lock.lock();
      const bool texts = w->view->lock.lock()->ctx->meta.text_lookup == app_texts;
      // FIFO-relaxed when the driver offers it (lavapipe does), else FIFO: never a tearing mode.
      const bool vsync =
          w->gpu.present_mode == kgpu::PresentMode::FifoRelaxed || w->gpu.present_mode == kgpu::PresentMode::Fifo;
      std::fprintf(stderr, "windows=%zu texts=%d plain=%d vsync=%d interval=%d title='%s' options=%d%d\n", windows,
                   texts, !kgpu::is_srgb(w->gpu.format), vsync, w->frame_interval_us > 0,
                   w->native_window->title().c_str(), w->relaxed_vsync, w->focus_on_create);
    }
    std::fprintf(stderr, "frame %s\n", present_one_frame(state).c_str());

    // Two quick resizes: the first request is superseded before it runs, the second configures the surface.
    std::shared_ptr<kshell::Window> native = state.lock.lock()->native_window;
    (void)run_on_main_thread([native] { native->set_inner_size_points({160, 100}); })->wait();
    const kshell::SizeU size = native->inner_size();
    {
      // The main thread raises the generation under the window's lock when the window system's own resize
      // arrives: holding that lock keeps it from overtaking both requests. Whether that resize ran before
      // is the machine's timing, so the superseded request's size is not shown.
      auto w = state.lock.lock();
      auto view = w->view->lock.lock();
      const uint32_t older = ++state.resize_generation;
      const uint32_t newer = ++state.resize_generation;
      for (uint32_t generation : {older, newer}) {
        ResizeOutcome outcome =
            resize_window_context(*view->ctx, state.resize_generation, &w->gpu,
                                  {.viewport = {{0, 0}, {size.width, size.height}}, .generation = generation});
        if (outcome == ResizeOutcome::Applied) {
          std::fprintf(stderr, "resize applied px=%ux%u\n", view->ctx->meta.px_size[0], view->ctx->meta.px_size[1]);
        } else {
          std::fprintf(stderr, "resize superseded\n");
        }
      }
    }
    std::fprintf(stderr, "frame %s\n", present_one_frame(state).c_str());
    print_validation_count();
    close_window_owned(app, state.window_id);
  }
};

TEST(CreateWindowGpu, AWindowPresentsResizesAndClosesOnXvfb) {
  if (!std::getenv("DISPLAY")) return klib::testing::skip_unavailable("no X display");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        block_sigint();
        start_app(std::make_shared<GpuWindowApp>(), {}, validated_gpu());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "windows=1 texts=1 plain=1 vsync=1 interval=1 title='' options=11\nframe 200x120\n"
      "resize superseded\nresize applied px=160x100\nframe 160x100\nvalidation messages: 0\n");
}

// Waits (at most 5 s) until the window presents a frame after `since`; returns the surface's size then, or
// "no frame".
std::string wait_for_frame(WindowState& window, uint64_t since) {
  for (int i = 0; i < 1000; ++i) {
    {
      auto w = window.lock.lock();
      if (w->last_frame_start > since) {
        auto config = w->gpu.surface.configuration();
        return std::to_string(config->width) + "x" + std::to_string(config->height);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return "no frame";
}

// Frames through the frame pipeline: the first frame, frames while the surface is outdated by a resize the
// context has not seen yet, and after two quick geometry updates.
class PipelineWindowApp final : public App {
 public:
  void init(const std::shared_ptr<AppShared>& app, bool) override {
    auto window =
        create_window_gpu(app, {.attributes = {.title = "frames", .inner_size = {200, 120}}, .root = [] {
                                  return std::make_unique<testing::Panel>(Rect{0, 0, 400, 400}, Color{0, 0, 255, 255});
                                }});
    if (!window) {
      std::fprintf(stderr, "failed: %s\n", window.error().c_str());
      std::exit(2);
    }
    WindowState& state = **window;
    testing::pin_loaded_libraries();
    std::fprintf(stderr, "first %s\n", wait_for_frame(state, 0).c_str());

    std::shared_ptr<kshell::Window> native = state.lock.lock()->native_window;
    std::shared_ptr<UiView> view = state.lock.lock()->view;
    (void)run_on_main_thread([native] { native->set_inner_size_points({160, 100}); })->wait();
    uint64_t last = state.lock.lock()->last_frame_start;
    view->root_node.mark_dirty(false);
    std::fprintf(stderr, "outdated %s\n", wait_for_frame(state, last).c_str());

    post_app_event(ev::WindowGeometry{state.window_id, 0, 1024});
    post_app_event(ev::WindowGeometry{state.window_id, 0, 1024});
    // The updates read the size from the native window, which can still hold the mapped size when the window
    // system's notice of it comes in late under load; that notice's own update follows. So the check waits (at
    // most 5 s) until the context has the new size, then for a frame started after it, which the mark asks for:
    // a frame from before may show the new surface with the old context.
    for (int i = 0; i < 1000 && view->lock.lock()->ctx->meta.px_size != std::array<uint32_t, 2>{160, 100}; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    last = state.lock.lock()->last_frame_start;
    view->root_node.mark_dirty(false);
    std::fprintf(stderr, "resized %s\n", wait_for_frame(state, last).c_str());
    const std::array<uint32_t, 2> px = view->lock.lock()->ctx->meta.px_size;
    std::fprintf(stderr, "px=%ux%u\n", px[0], px[1]);
    print_validation_count();
    close_window_owned(app, state.window_id);
  }
};

TEST(FramePipelineWindow, FramesPresentThroughAnOutdatedSurfaceAndTwoQuickResizesOnXvfb) {
  if (!std::getenv("DISPLAY")) return klib::testing::skip_unavailable("no X display");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        block_sigint();
        start_app(std::make_shared<PipelineWindowApp>(), {}, validated_gpu());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "first 200x120\noutdated 160x100\nresized 160x100\npx=160x100\nvalidation messages: 0\n");
}

}  // namespace
}  // namespace kgui
