#include "kgui/app_utils/toast.h"

#include <mutex>
#include <utility>

#include "kgui/app/post_app_event.h"
#include "kgui/timer/ui_timer.h"
#include "kgui/ui/ui_widget/empty_box.h"

namespace kgui {
namespace {

constexpr uint8_t kTopItemWaiting = 4;
constexpr uint64_t kTextToastMs = 3'000;

// The installed text builder; `builder_mu` guards it. Builders run outside the lock.
std::mutex builder_mu;
ToastTextBuilder& text_builder() {
  static auto* builder = new ToastTextBuilder();
  return *builder;
}

}  // namespace

ShownToast Toast::show(ToastItem item, const UiNode& on) {
  auto state = std::make_shared<LayerCompletion>(kTopItemWaiting);
  UiNode node = item.content->ui_node();
  const NodeIdentity root = on.root();
  post_app_event(ev::PushTopItem{root, std::make_shared<LayerSlot>(std::move(item.content), state)});
  UiTimer::global().schedule_callback(ui_clock_now() + item.duration_ms * 1'000, [root, node, state] {
    post_app_event(ev::RemoveTopItem{root, node.id()});
  });
  return ShownToast{std::move(node), std::move(state)};
}

void set_toast_text_builder(ToastTextBuilder builder) {
  std::lock_guard lock(builder_mu);
  text_builder() = std::move(builder);
}

ToastItem toast_item_from_text(UiStr text) {
  ToastTextBuilder builder;
  {
    std::lock_guard lock(builder_mu);
    builder = text_builder();
  }
  std::shared_ptr<UiWidget> content =
      builder ? builder(std::move(text)) : std::shared_ptr<UiWidget>(std::make_shared<EmptyBox>());
  return ToastItem{std::move(content), Toast::kDefaultDurationMs};
}

void show_toast_text(const UiNode& on, UiStr text) {
  ToastItem item = toast_item_from_text(std::move(text));
  item.duration_ms = kTextToastMs;
  Toast::show(std::move(item), on);
}

}  // namespace kgui
