#pragma once

// The game's settings content: four titled sections of setting rows (Appearance: the toolkit's theme and UI
// scale; Game Controls: double-tap locate and key move speed; Scene List Search: pinyin search and the input
// method switch; About: logo, name, version, rights holder and website), the column that shows them, and the
// "App Settings" dialog around it. The play view's settings popup shows the same sections.
//
//   klib::AppRuntime::spawn(open_app_settings(button_node));   // completes when the dialog has closed
//
// The controls read the settings each time the content is built, so a reopened dialog shows what changed.

#include <string>
#include <vector>

#include "games/knockrow/data/app_settings.h"
#include "kgui/ui/ui_node/ui_node.h"
#include "kgui/ui/ui_widget/ui_widget_list.h"
#include "klib/task/future.h"

namespace knockrow::gui {

inline constexpr const char* kAppVersion = "1.1.0";

// The sections, reading and writing `settings`.
std::vector<kgui::UiWidgetBox> app_settings_widget(AppSettingsCell& settings = AppSettingsCell::process());
// The sections in a column 0 to 620 wide, centred.
kgui::UiWidgetBox settings_column(std::vector<kgui::UiWidgetBox> sections);
// Shows the "App Settings" dialog at `anchor`'s window with a Close button; completes once it has closed (at
// once when no window showed it).
klib::Future<void> open_app_settings(kgui::UiNode anchor, AppSettingsCell* settings = nullptr);

// The About section's rights-holder and website texts (20 bytes each), assembled from their stored pieces.
std::string about_rights_holder();
std::string about_website();

// The option lists of the two selects, in the order shown.
inline constexpr DoubleTapLocate kDoubleTapOptions[] = {DoubleTapLocate::WalkToPoint, DoubleTapLocate::CenterInView};
inline constexpr PinyinSearchMode kPinyinOptions[] = {PinyinSearchMode::FollowSystem, PinyinSearchMode::Enabled,
                                                      PinyinSearchMode::Disabled};

}  // namespace knockrow::gui
