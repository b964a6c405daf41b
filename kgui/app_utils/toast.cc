/*
 * Wraps content in the toast's box, posts it to a window's top layer and schedules its removal on
 * the UI timer. Text passes through `toast_item_from_text`, `Toast::build` and `Toast::show`,
 * while a finished widget can enter at `show`. The calls share one piece of state here, the
 * installed text builder.
 */
#include "kgui/app_utils/toast.h"

#include <mutex>
#include <utility>

#include "kgui/app_event/post_app_event.h"
#include "kgui/timer/ui_timer.h"
#include "kgui/ui/ui_context/theme_scopes.h"
#include "kgui/ui/ui_widget/empty_box.h"
#include "kgui/ui/ui_widgets/ui_boxs/styled_box.h"
#include "kgui/ui/ui_widgets/ui_boxs/theme_box.h"
#include "kgui/ui/ui_widgets/ui_texts/text.h"

namespace kgui {
namespace {

constexpr uint64_t kTextToastMs = 3'000;
constexpr Color kToastGreen{46, 125, 50, 255};

// The installed text builder; `builder_mu` guards it. Builders run outside the lock.
std::mutex builder_mu;
// Created on first use and not deleted, so no destructor runs at exit while another thread may
// still use it.
ToastTextBuilder& text_builder() {
  static auto* builder = new ToastTextBuilder();
  return *builder;
}

}  // namespace

ShownToast Toast::show(ToastItem item, const UiNode& on) {
  auto state = std::make_shared<LayerCompletion>(kTopItemWaiting);
  // Taken before the content is moved into the event; the removal and the returned handle both
  // need it.
  UiNode node = item.content.ui_node();
  const NodeIdentity root = on.root();
  post_app_event(ev::PushTopItem{
      root, std::make_shared<LayerSlot>(std::make_shared<UiWidgetBox>(std::move(item.content)), state)});
  // The clock counts microseconds, so 3,000 ms become 3,000,000 units.
  UiTimer::global().schedule_callback(ui_clock_now() + item.duration_ms * 1'000, [root, node, state] {
    post_app_event(ev::RemoveTopItem{root, node.id()});
  });
  return ShownToast{std::move(node), std::move(state)};
}

ToastItem Toast::with_bg(ToastItem toast, ThemeColor bg) {
  UiWidgetBox text =
      ThemeBox::new_boxed(ToastTextTheme{ThemeColor::val(Color{255, 255, 255, 255})}, std::move(toast.content));
  StyledBoxRawProps props;
  props.padding = BoxInsets{4, 5, 4, 5};
  props.style.bg = bg;
  props.style.radius = BorderRadius{3, 3, 3, 3};
  props.style.shadow = BoxShadow{Vec2{0, 0}, Color{0, 0, 0, 255}, 3, BoxShadowKind::ThemeColor};
  props.style.border = BoxBorder{ThemeColor::val(Color{0, 0, 0, 0}), 0};
  props.child = std::move(text);
  return ToastItem{StyledBoxRaw::new_boxed(std::move(props)), toast.duration_ms};
}

ToastItem Toast::request_from_text(UiStr text) {
  return ToastItem{TextRaw::new_boxed(TextRaw::props_of(std::move(text))), kDefaultDurationMs};
}

ToastItem Toast::build(ToastItem request) { return with_bg(std::move(request), ThemeColor::val(kToastGreen)); }

void set_toast_text_builder(ToastTextBuilder builder) {
  std::lock_guard lock(builder_mu);
  text_builder() = std::move(builder);
}

ToastItem toast_item_from_text(UiStr text) {
  ToastTextBuilder builder;
  {
    std::lock_guard lock(builder_mu);
    // Copied so the call can follow the unlock; a builder that installs another would otherwise
    // lock the mutex twice.
    builder = text_builder();
  }
  if (!builder) return Toast::request_from_text(std::move(text));
  return ToastItem{builder(std::move(text)), Toast::kDefaultDurationMs};
}

void show_toast_text(const UiNode& on, UiStr text) {
  ToastItem item = Toast::build(toast_item_from_text(std::move(text)));
  // Set last, since `build` carries over the 5,000 ms of the text item.
  item.duration_ms = kTextToastMs;
  Toast::show(std::move(item), on);
}

}  // namespace kgui
