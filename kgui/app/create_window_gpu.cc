#include "kgui/app/create_window_gpu.h"

#include "kgpu/kgpu.h"
#include "kgui/app/frame_timing.h"
#include "kgui/app/window_event_dispatch.h"
#include "kgui/app/window_gpu.h"
#include "kgui/app/window_ui_prefs.h"
#include "kgui/app_event/post_app_event.h"
#include "kgui/text/font/native_font/font_registry.h"
#include "kgui/timer/ui_timer.h"
#include "kgui/ui/ui_context/gpu/ui_pipelines.h"
#include "kgui/ui/ui_view/ui_view.h"
#include "kgui/ui/ui_view/view_root.h"

namespace kgui {

namespace {

// What the main thread hands back from the native window's creation.
struct NativeWindow {
  std::shared_ptr<kshell::Window> window;
  kgpu::Surface surface;
  kshell::SizeU inner_size;
  double scale_factor = 1;
};

// The update-timer kind of a window's geometry update.
constexpr uint64_t kGeometryUpdateKind = 1;

}  // namespace

std::expected<std::shared_ptr<WindowState>, std::string> create_window_gpu(const std::shared_ptr<AppShared>& app,
                                                                           NewWindowParams params) {
  const PendingWork::Ticket opening = app->window_openings->begin();
  if (!app->gpu_instance) return std::unexpected("Failed to find an appropriate adapter: no GPU instance");
  const kgpu::Instance& instance = *app->gpu_instance;
  auto created = run_on_main_thread([&]() -> std::expected<NativeWindow, std::string> {
                   auto window = kshell::Window::create(params.attributes);
                   if (!window) return std::unexpected(std::move(window.error()));
                   NativeWindow native{std::shared_ptr<kshell::Window>(std::move(*window))};
                   auto surface = instance.create_surface(native.window->sdl_window());
                   if (!surface)
                     return std::unexpected("Failed to create the window's surface: " + surface.error().message);
                   native.surface = std::move(*surface);
                   native.inner_size = native.window->inner_size();
                   native.scale_factor = native.window->scale_factor();
                   return native;
                 })->wait();
  if (!created) return std::unexpected("the event loop has ended");
  if (!*created) return std::unexpected(std::move(created->error()));
  NativeWindow native = std::move(**created);
  // Released on the main thread, the surface first, when set-up fails from here on.
  auto release_native = [&] {
    post_app_event(ev::RunOnApp{[n = std::move(native)](kshell::ActiveEventLoop&, AppShared&) mutable {
      n.surface = {};
      n.window.reset();
    }});
  };

  // A software adapter is accepted when it is the only one.
  auto adapter = instance.request_adapter({.compatible_surface = &native.surface});
  if (!adapter)
    adapter = instance.request_adapter({.force_fallback_adapter = true, .compatible_surface = &native.surface});
  if (!adapter) {
    release_native();
    return std::unexpected("Failed to find an appropriate adapter: " + adapter.error().message);
  }
  // Vulkan takes no memory hint: the answer is asked for once per window, as the hook expects, and kept.
  DeviceOption option;
  app->app_hooks()->device_option(option);
  auto device = request_window_device(*adapter, window_device_limits(adapter->limits()));
  if (!device) {
    release_native();
    return std::unexpected(std::move(device.error()));
  }

  const kgpu::SurfaceCapabilities caps = native.surface.capabilities(*adapter);
  const std::optional<kgpu::TextureFormat> format = choose_surface_format(caps.formats);
  if (!format) {
    release_native();
    return std::unexpected("the window's surface offers no format");
  }
  WindowSurface surface{native.surface, *device, *format, kgpu::CompositeAlphaMode::Auto,
                        choose_present_mode(params.relaxed_vsync, caps.present_modes)};
  auto configured = run_on_main_thread([&] {
                      // X11 has no system appearance: the window keeps the light default theme.
                      return std::make_pair(surface.configure(native.inner_size.width, native.inner_size.height),
                                            native.window->is_maximized());
                    })->wait();
  if (!configured || !configured->first) {
    release_native();
    return std::unexpected(configured ? "Surface configuration failed: " + configured->first.error().message
                                      : std::string("the event loop has ended"));
  }

  auto ctx = std::make_unique<UiContext>(native.inner_size.width, native.inner_size.height,
                                         ui_scale_for(static_cast<float>(native.scale_factor)));
  auto gpu = create_ui_pipelines(*device, device->queue(), *format,
                                 {{0, 0}, {native.inner_size.width, native.inner_size.height}},
                                 static_cast<float>(native.scale_factor), ctx->meta);
  if (!gpu) {
    release_native();
    return std::unexpected("Failed to create the window's pipelines: " + gpu.error().message);
  }
  ctx->gpu = std::make_unique<UiGpu>(std::move(*gpu));
  // Views receive the application's texts again only when the language changes: a window made after the
  // start takes the current ones here, or it would show the keys of its texts.
  ctx->meta.text_lookup = app->state.lock()->text_lookup;
  set_font_language(font_registry(), app->language);

  (void)run_on_main_thread([w = native.window] { w->set_title(""); })->wait();
  auto view = std::make_shared<UiView>(std::make_unique<ViewRoot>(params.root()), std::move(ctx));
  auto state = std::make_shared<WindowState>(native.window->id());
  {
    auto w = state->lock.lock();
    w->native_window = native.window;
    w->gpu = std::move(surface);
    w->queue = device->queue();
    w->inner_size = native.inner_size;
    w->scale_factor = native.scale_factor;
    w->maximized = configured->second;
    w->relaxed_vsync = params.relaxed_vsync;
    w->focus_on_create = params.focus_on_create;
    w->option3 = params.option3;
    w->view = view;
    w->root = view->root_id;
    w->frame_interval_us = kInitialFrameIntervalUs;
  }
  (void)update_frame_interval(*state);
  std::shared_ptr<WindowState> replaced;
  {
    auto s = app->state.lock();
    std::shared_ptr<WindowState>& slot = s->windows[state->window_id];
    replaced = std::exchange(slot, state);
  }
  replaced.reset();
  // A window that took the keyboard focus as it was shown had its focus event before it was registered, and
  // that event was dropped: without this it would take no key until its focus moved away and back. The same
  // holds for a pointer resting over it.
  (void)run_on_main_thread([&] {
    mark_window_state(*app, state->window_id, kWindowFocusChanged);
    report_resting_pointer(*app, state->window_id);
  })->wait();
  schedule_activity_refresh();
  apply_ui_preferences_to_window(state);

  view->root_node.mark_dirty(true);
  post_app_event(ev::RequestStatusPass{view->root_id});
  UiTimer::global().schedule_update_event(kGeometryUpdateKind, state->window_id, ev::WindowGeometry{state->window_id});
  if (params.focus_on_create) {
    (void)run_on_main_thread([w = native.window] {
      if (w->is_visible() && !w->is_minimized()) w->focus();
    })->wait();
  }
  return state;
}

}  // namespace kgui
