/*
 * Installs a toast text builder that stores each text under a mutex and returns an empty box in
 * place of the text widget.
 */
#include "kgui/testing/recorded_toasts.h"

#include <fmt/format.h>

#include <variant>

#include "kgui/app_utils/toast.h"
#include "kgui/ui/ui_widget/empty_box.h"

namespace kgui::testing {

RecordedToasts::RecordedToasts() {
  // The builder captures this, so the object has to live until its destructor resets the builder.
  set_toast_text_builder([this](UiStr text) -> UiWidgetBox {
    std::string recorded;
    if (const auto* lc = std::get_if<LcText>(&text.v)) {
      recorded = fmt::format("#{}", lc->key);
    } else {
      recorded = std::string(text.resolve(UiContextMeta{}).text());
    }
    std::lock_guard lock(mu_);
    texts_.push_back(std::move(recorded));
    return EmptyBox::new_widget_ref();
  });
}

RecordedToasts::~RecordedToasts() { set_toast_text_builder(nullptr); }

std::vector<std::string> RecordedToasts::texts() const {
  std::lock_guard lock(mu_);
  return texts_;
}

}  // namespace kgui::testing
