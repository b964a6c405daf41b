/*
 * Prepares and opens the game's main window. The window task takes the creation lock, stops if a
 * window exists, translates the title, wraps the root widget so that its stored geometry can be
 * read, sets the icon and then calls the opener. The geometry read, the icon call and the opener
 * run through spawn_blocking, and the task awaits them in that order because the window is made
 * from what the earlier steps left. The task has no result to report through, so a failed opening
 * ends as a log record.
 */
#include "games/knockrow/app/app_window.h"

#include <utility>

#include "kgui/app/window_title.h"
#include "kgui/app/window_ui_prefs.h"
#include "kgui/app_event/post_app_event.h"
#include "kgui/platform/app_icon.h"
#include "kgui/platform/window_manage/window_rect_status.h"
#include "kgui/platform/window_manage/window_rects_widget.h"
#include "kgui/ui/theme/color.h"
#include "kgui/ui/ui_widgets/ui_icon/builtin_icons.h"
#include "kgui/ui/ui_widgets/ui_icon/svg_icon.h"
#include "klib/macros/logger.h"
#include "klib/sync/locks/async_lock.h"
#include "klib/task/task.h"
#include "kshell/platform/app_dirs.h"

namespace knockrow {
namespace {

inline constexpr uint32_t kAppIconSize = 256;

// Serialises window creation in the process: the outermost lock of the window task.
klib::AsyncLock<std::monostate>& window_creation_lock() {
  // Allocated once and never deleted, so tasks still running during process exit don't meet a
  // destroyed lock.
  static auto* lock = new klib::AsyncLock<std::monostate>(std::monostate{});
  return *lock;
}

}  // namespace

// Parsing fills `coverage` with one byte a pixel, which then picks a point between the two
// colours: 0 gives {0, 0, 255, 236}, 255 gives {255, 255, 255, 236}. Blue and alpha are the same
// at both ends, so the strokes differ from the square in red and green alone.
std::optional<AppIconBitmap> draw_app_icon(std::string_view svg, uint32_t size) {
  std::vector<uint8_t> coverage;
  if (auto drawn = kgui::SvgIcon::parse(svg, size, coverage); !drawn) {
    KLOG_ERROR("knockrow_lib::gui", "The application icon could not be drawn: {}", drawn.error());
    return std::nullopt;
  }
  AppIconBitmap out{{}, size, size};
  out.pixels.reserve(coverage.size() * 4);
  const kgui::Color from{0, 0, 255, 236}, to{255, 255, 255, 236};
  for (uint8_t c : coverage) {
    const kgui::Color px = kgui::Color::lerp(from, to, static_cast<float>(c) / 255.0f);
    out.pixels.insert(out.pixels.end(), {px.r, px.g, px.b, px.a});
  }
  return out;
}

// The static is initialised once even when several threads call first. A failed drawing is kept as
// well: later calls return the same empty value without another attempt or log record.
const std::optional<AppIconBitmap>& app_icon_bitmap() {
  // Never destroyed: runtime workers can still use it while the process exits.
  static const auto& icon = *new std::optional<AppIconBitmap>(draw_app_icon(kgui::app_icon_svg(), kAppIconSize));
  return icon;
}

// Nothing is written to `attributes` until the status has parsed, so each early return before that
// leaves the caller's values whole.
void apply_saved_geometry(kshell::WindowAttributes& attributes,
                          const std::expected<std::optional<std::string>, std::string>& stored) {
  if (!stored) {
    KLOG_ERROR(kWindowLogTarget, "The saved window geometry could not be read: {}", stored.error());
    return;
  }
  if (!*stored) return;
  auto status = kgui::WindowRectStatus::from_json(**stored);
  if (!status) {
    KLOG_ERROR(kWindowLogTarget, "The saved window geometry is not valid, the window opens at the defaults: {}",
               status.error());
    return;
  }
  // A maximized status sets the flag and stops, leaving position and size at the caller's values.
  // Otherwise an inner rectangle of {10, -20, 1600, 1000} gives position (10, -20) and size 1600 x
  // 1000.
  attributes.maximized = status->maximized;
  if (status->maximized) return;
  // The shell places and sizes the content area.
  attributes.position = kshell::PointI{status->inner.x, status->inner.y};
  attributes.inner_size = kshell::SizeU{status->inner.width, status->inner.height};
}

WindowOpener native_window_opener() {
  return [](const std::shared_ptr<kgui::AppShared>& app,
            kgui::NewWindowParams params) -> std::expected<std::shared_ptr<kgui::WindowState>, std::string> {
    // Copied out first, because `params` is moved into the window's creation before the title is
    // set.
    std::string title = params.attributes.title;
    auto window = kgui::create_window_gpu(app, std::move(params));
    if (!window) return window;
    kgui::apply_ui_preferences_to_window(*window);
    kgui::set_window_title_blocking(std::move(title), *window);
    return window;
  };
}

// Both parameters are taken by value, so the coroutine owns them across its suspensions.
klib::Future<void> create_app_window_task(WindowRequest request, WindowOpener open) {
  auto creating = co_await window_creation_lock().lock();
  // Has to come after the lock is taken: checked earlier, two tasks could both see no window and
  // both go on. `creating` lives until the task ends, so the next task counts after this one's
  // window was registered. A failed opening registers none and a later request may try again.
  if (request.app->window_count() > 0) co_return;

  kshell::WindowAttributes attributes;
  {
    // The shared pointer is copied out so that the application state is unlocked again before the
    // translation runs.
    std::shared_ptr<kgui::TextLookup> lookup = request.app->state.lock()->text_lookup;
    attributes.title = kgui::Localization::translate(*lookup, kgui::LcText{request.title_text, {}});
  }
  auto wrapper = std::make_unique<kgui::WindowRectsWidget>(kgui::UiWidgetBox(std::move(request.root)));
  {
    // The guard covers the whole read and refers into the widget, so the wrapper may be moved on
    // only after this scope has closed. The blocking job gets a copy of the key, not the guard.
    auto key = co_await wrapper->s->lock();
    const uint8_t k = *key;
    // Jobs are named before their co_await: g++ 12 destroys the captures of a lambda made inside a co_await
    // expression twice.
    auto read = [k] { return kgui::read_window_rects(k); };
    auto stored = co_await klib::AppRuntime::spawn_blocking(std::move(read));
    apply_saved_geometry(attributes, stored);
  }
  // A program run from a bundle shows the bundle's icon; otherwise every window the shell makes from now on
  // takes the application's.
  if (request.icon && !kshell::is_app_bundle()) {
    kgui::AppIcon icon{request.icon->width, request.icon->height, std::move(request.icon->pixels)};
    auto set_icon = [app = request.app, icon = std::move(icon)]() mutable { kgui::set_app_icon(app, std::move(icon)); };
    co_await klib::AppRuntime::spawn_blocking(std::move(set_icon));
  }

  // The root is made once, when the window asks for it.
  auto root = std::make_shared<std::unique_ptr<kgui::UiWidget>>(std::move(wrapper));
  // The factory holds the root through a shared pointer, which keeps the lambda copyable although
  // a unique_ptr is not. Copies share the one root: the first call takes it and a further call
  // would return null.
  kgui::NewWindowParams params{.attributes = std::move(attributes),
                               .root = [root]() -> std::unique_ptr<kgui::UiWidget> { return std::move(*root); }};
  auto make = [open = std::move(open), app = request.app, params = std::move(params)]() mutable {
    return open(app, std::move(params));
  };
  auto made = co_await klib::AppRuntime::spawn_blocking(std::move(make));
  if (!made) KLOG_ERROR(kWindowLogTarget, "Failed to create app window: {}", made.error());
}

}  // namespace knockrow
