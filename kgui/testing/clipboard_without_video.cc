#include "kgui/testing/clipboard_without_video.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>

#include "kgui/app/event_loop.h"
#include "kgui/app_event/app_event.h"
#include "kgui/clipboard/clipboard_holder.h"
#include "kgui/localization/localization.h"
#include "klib/testing/eventually.h"

namespace kgui::testing {

ClipboardWithoutVideo::ClipboardWithoutVideo() {
  EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u) << "this set-up needs SDL's video down";
  install_system_clipboard();
  const std::span<const uint8_t> tables[] = {toolkit_text_table()};
  tree.ctx().meta.text_lookup = std::make_shared<TextLookup>(TextLookup::build({"en-US"}, tables));
  tree.status_pass();
}

bool ClipboardWithoutVideo::saw_not_inited_reports(size_t count) const {
  // A toast is posted to the window after its text is built: wait for the posts too, or one could reach the next
  // test's event sink.
  if (!klib::testing::eventually(
          [&] { return toasts.texts().size() >= count && tree.sink.count(app_event_tag<ev::PushTopItem>) >= count; })) {
    return false;
  }
  const auto texts = toasts.texts();
  if (texts.size() != count) return false;
  for (const std::string& t : texts) {
    if (t != "Error: Cannot connect to clipboard, reason: Clipboard has not been inited") return false;
  }
  return true;
}

}  // namespace kgui::testing
