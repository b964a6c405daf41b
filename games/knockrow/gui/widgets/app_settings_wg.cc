/*
 * Builds the settings content from widgets bound to an AppSettingsCell, and wraps it in a
 * width-limited column and a dialog. The builders in app_settings_wg make the controls, rows and
 * sections; app_settings_widget takes one snapshot of the settings to fill the controls, and their
 * callbacks write through a pointer to the same cell. Nothing here pushes later changes back into
 * widgets already built, so showing new values takes another call. The cell must outlive the
 * widgets, since their callbacks keep its address. open_app_settings runs the whole path: choose
 * the cell, build the sections, put them in the column, and wait for the dialog to close.
 */
#include "games/knockrow/gui/widgets/app_settings_wg.h"

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "games/knockrow/gui/widgets/panel_layout.h"
#include "kgui/app_utils/app_setting.h"
#include "kgui/ui/ui_components/ui_preferences/ui_preferences.h"
#include "kgui/ui/ui_widgets/bar_widgets/slider.h"
#include "kgui/ui/ui_widgets/checkbox/checkbox.h"
#include "kgui/ui/ui_widgets/image_widget/image_widget.h"
#include "kgui/ui/ui_widgets/select.h"
#include "kgui/ui/ui_widgets/ui_boxs/constrained_boxes.h"
#include "kgui/ui/ui_widgets/ui_boxs/styled_box.h"
#include "kgui/ui/ui_widgets/ui_dialogs/fn_dialogs.h"
#include "kgui/ui/ui_widgets/ui_texts/text.h"

namespace knockrow::embedded {
// Declared without a bound, so sizeof can't be used on it here; the length has to come from
// app_logo_png_size.
extern const unsigned char app_logo_png[];
extern const size_t app_logo_png_size;
}  // namespace knockrow::embedded

namespace knockrow::gui {
namespace app_settings_wg {

using kgui::UiWidgetBox;

constexpr uint32_t kAppearanceText = 17;  // the toolkit's "Appearance"
// Text ids for game_text and LcText. The tests beside this file write several of them as plain
// numbers (262, 276, 309, 326, 328, 330, 331, 333), so renumbering one means changing both places.
constexpr uint32_t kGameControlsText = 298;
constexpr uint32_t kDoubleTapLocateText = 309;
constexpr uint32_t kWalkToPointText = 274;
constexpr uint32_t kCenterInViewText = 292;
constexpr uint32_t kKeyMoveSpeedText = 276;
constexpr uint32_t kSceneListSearchText = 324;
constexpr uint32_t kPinyinSearchText = 326;
constexpr uint32_t kFollowSystemText = 325;
constexpr uint32_t kEnabledText = 329;
constexpr uint32_t kDisabledText = 327;
constexpr uint32_t kSearchImeText = 328;
constexpr uint32_t kAboutText = 332;
constexpr uint32_t kProductNameText = 262;
constexpr uint32_t kVersionText = 330;
constexpr uint32_t kCopyrightText = 333;
constexpr uint32_t kWebsiteText = 331;
constexpr uint32_t kAppSettingsText = 268;

// The two About texts, kept masked and in pieces rather than as plain strings.
constexpr uint8_t kMask = 0x5a;
// Each text is stored as a head and a tail, masked byte by byte with kMask. The header promises 20
// bytes for each text: 8 + 12 for this pair and 9 + 11 for the next. A replacement text has to be
// masked the same way and keep that sum.
constexpr std::array<uint8_t, 8> kRightsHead{0x11, 0x34, 0x35, 0x39, 0x31, 0x28, 0x35, 0x2d};
constexpr std::array<uint8_t, 12> kRightsTail{0x7a, 0x17, 0x3b, 0x31, 0x3f, 0x28, 0x29, 0x7a, 0x68, 0x6a, 0x68, 0x6c};
constexpr std::array<uint8_t, 9> kSiteHead{0x31, 0x34, 0x35, 0x39, 0x31, 0x28, 0x35, 0x2d, 0x74};
constexpr std::array<uint8_t, 11> kSiteTail{0x33, 0x34, 0x2c, 0x3b, 0x36, 0x33, 0x3e, 0x75, 0x3b, 0x2a, 0x2a};

// Joins the two pieces in order while undoing the mask. XOR with the same byte is its own inverse,
// so this loop would also produce the stored form from plain bytes. The output has one char per
// stored byte, with no terminator or separator added.
std::string unmask(std::span<const uint8_t> head, std::span<const uint8_t> tail) {
  std::string out;
  for (const auto part : {head, tail}) {
    for (const uint8_t b : part) out.push_back(static_cast<char>(b ^ kMask));
  }
  return out;
}

// A select of `options` (labels `texts`) showing `current`; a choice passes the value at its index to `chosen`.
template <class T, std::size_t N>
UiWidgetBox enum_select(const T (&options)[N], const std::array<uint32_t, N>& texts, T current,
                        std::function<void(T)> chosen) {
  // The items are copies of `options`, but the label function below keeps a reference to the array
  // itself. Callers must therefore pass an array with static storage, as kDoubleTapOptions and
  // kPinyinOptions are; a local array would dangle once this function returned.
  kgui::SelectProps<T, T> p;
  p.items.assign(options, options + N);
  p.padding = kgui::BoxInsets{3, 6, 3, 6};
  p.inflator = kgui::WidgetInflatorFns<T, T, kgui::TextRaw>{[](const T& item, size_t) { return item; },
                                                            [](const T&) { return false; },
                                                            [&options, texts](T& item, size_t) {
                                                              // Finds the item's position to pick the label at the
                                                              // same index, so `options` and `texts` must be in
                                                              // the same order. The search stops at N - 1: with
                                                              // three options, a value equal to neither of the
                                                              // first two gets the third label, and texts[i] stays
                                                              // in range.
                                                              std::size_t i = 0;
                                                              while (i + 1 < N && options[i] != item) ++i;
                                                              return kgui::TextRaw::from_tr_id(texts[i]);
                                                            }};
  // The select is given the value itself and not an index, so the starting choice does not depend
  // on the order of the options.
  p.value = current;
  // The index is turned back into a value through the select's own items, so `chosen` never deals
  // in positions. at() throws on an index past the end.
  p.on_select = [chosen = std::move(chosen)](kgui::Select<T, T>& select, size_t i, kgui::UiWidgetAncestors&,
                                             kgui::UiContext&) { chosen(select.items().at(i)); };
  return UiWidgetBox::make<kgui::Select<T, T>>(std::move(p));
}

// The label comes first and the control second; the layout test expects the label to end left of
// its control.
UiWidgetBox setting_row(uint32_t label, UiWidgetBox control) {
  return kgui::SettingRow::new_boxed(game_text(label), std::move(control));
}

// The title is stacked 8 above the rows, and Stretch gives both the full width of the section.
UiWidgetBox section(uint32_t title, std::vector<UiWidgetBox> rows) {
  return panel_flex(Dir::Column, 8,
                    {.main_size = kgui::FlexMainSize::NoSpace,
                     .main_align = kgui::FlexMainAlign::Start,
                     .cross_align = kgui::FlexCrossAlign::Stretch},
                    widgets(game_text(title), kgui::AppSetting::build_rows(std::move(rows))));
}

// The logo is wrapped in a 56 x 56 box, so its place in the layout does not follow the picture's
// pixel size. The version, rights holder and website are passed as replacements into translated
// texts, so the wording around them can change with the language while the values stay the same.
UiWidgetBox about_content() {
  kgui::ImageWidgetProps logo;
  logo.src =
      klib::ImageSource::from_static(std::span<const uint8_t>(embedded::app_logo_png, embedded::app_logo_png_size));
  logo.scale = 1;
  UiWidgetBox image = UiWidgetBox::make<kgui::ImageWidget>(kgui::ImageWidget::load_source(std::move(logo)));
  return panel_flex(
      Dir::Column, 4,
      {.main_size = kgui::FlexMainSize::NoSpace,
       .main_align = kgui::FlexMainAlign::Start,
       .cross_align = kgui::FlexCrossAlign::Center},
      widgets(UiWidgetBox::make<kgui::SizedBoxRaw>(kgui::SizedBoxRawProps{{56, 56}, std::move(image)}),
              game_text(kProductNameText), kgui::TextRaw::from_ui_str_boxed(kgui::LcText{kVersionText, {kAppVersion}}),
              kgui::TextRaw::from_ui_str_boxed(kgui::LcText{kCopyrightText, {about_rights_holder()}}),
              kgui::TextRaw::from_ui_str_boxed(kgui::LcText{kWebsiteText, {about_website()}})));
}

}  // namespace app_settings_wg

// Unmasked anew at each call; the caller gets its own string.
std::string about_rights_holder() {
  return app_settings_wg::unmask(app_settings_wg::kRightsHead, app_settings_wg::kRightsTail);
}
std::string about_website() { return app_settings_wg::unmask(app_settings_wg::kSiteHead, app_settings_wg::kSiteTail); }

std::vector<kgui::UiWidgetBox> app_settings_widget(AppSettingsCell& settings) {
  using namespace app_settings_wg;
  // One snapshot fills the controls below, so they agree with each other even if the cell changes
  // during the build.
  const AppSettings now = settings.current();
  // The callbacks run after this function has returned, so they capture this pointer by value;
  // capturing the `settings` parameter by reference would be less plain about what must stay
  // alive, namely the cell.
  AppSettingsCell* cell = &settings;

  // Maps speeds 0.1 to 5.0 onto 0 to 1: a speed of 1.0 gives 0.9 / 4.9, about 0.18, and a progress
  // of 0.5 stands for 2.55. The cell receives the raw progress and does the reverse mapping, so
  // the two formulas have to change together.
  kgui::SliderProps speed;
  speed.progress = (now.key_move_speed - 0.1f) / 4.9f;
  // `done` is false while the slider is being dragged and true at release. The cell needs it to
  // tell a passing value, which it only holds, from a final one, which it also stores.
  speed.on_change = [cell](float progress, float, bool done, kgui::Slider&, kgui::UiWidgetAncestors&,
                           kgui::UiContext&) { return cell->set_key_move_speed(progress, done); };
  kgui::CheckboxRawProps ime{.checked = now.search_ime, .on_change = [cell](bool on) { cell->set_search_ime(on); }};

  std::vector<UiWidgetBox> sections;
  sections.push_back(section(kAppearanceText, widgets(UiWidgetBox::make<kgui::SettingRow>(kgui::StyledBoxRaw::padded(
                                                  {0, 0, 0, 0}, kgui::UiPreferences::new_boxed())))));
  sections.push_back(
      section(kGameControlsText,
              widgets(setting_row(kDoubleTapLocateText,
                                  enum_select<DoubleTapLocate, 2>(
                                      kDoubleTapOptions, {kWalkToPointText, kCenterInViewText}, now.double_tap_locate,
                                      [cell](DoubleTapLocate v) { cell->set_double_tap_locate(v); })),
                      setting_row(kKeyMoveSpeedText, UiWidgetBox::make<kgui::SizedBoxRaw>(kgui::SizedBoxRawProps{
                                                         {240, 14}, kgui::Slider::new_boxed(std::move(speed))})))));
  // The three labels are matched to kPinyinOptions by position: follow system, enabled, disabled.
  // Reordering either list alone would show one choice and save another.
  sections.push_back(
      section(kSceneListSearchText,
              widgets(setting_row(kPinyinSearchText,
                                  enum_select<PinyinSearchMode, 3>(
                                      kPinyinOptions, {kFollowSystemText, kEnabledText, kDisabledText},
                                      now.pinyin_search, [cell](PinyinSearchMode v) { cell->set_pinyin_search(v); })),
                      setting_row(kSearchImeText, UiWidgetBox::make<kgui::CheckboxRaw>(std::move(ime))))));
  sections.push_back(section(kAboutText, widgets(UiWidgetBox::make<kgui::SettingRow>(
                                             kgui::centered_styled_box(about_content(), {2, 2, 2, 2})))));
  return sections;
}

// The limit sits between the column and the centring box: the column can shrink on a narrow
// window, stops growing at 620, and the width left over is shared around it.
kgui::UiWidgetBox settings_column(std::vector<kgui::UiWidgetBox> sections) {
  kgui::UiWidgetBox column = panel_flex(Dir::Column, 20,
                                        {.main_size = kgui::FlexMainSize::NoSpace,
                                         .main_align = kgui::FlexMainAlign::Start,
                                         .cross_align = kgui::FlexCrossAlign::Stretch},
                                        std::move(sections));
  kgui::UiWidgetBox limited = kgui::UiWidgetBox::make<kgui::LimitedBoxRaw>(kgui::LimitedBoxRawProps{
      .limits = kgui::UiBoxLimits{.width = {0, 620}, .height = {}}, .child = std::move(column)});
  return kgui::centered_styled_box(std::move(limited), {6, 10, 6, 10});
}

// A coroutine, so `anchor` is taken by value and lives in its frame across the wait. A null
// `settings` means the process-wide cell; a cell passed in must stay alive until the dialog has
// closed, because the controls write to it until then.
klib::Future<void> open_app_settings(kgui::UiNode anchor, AppSettingsCell* settings) {
  kgui::DialogOptions options;
  options.on_close = [](const kgui::UiDialogRef& ref) { ref.close(); };
  AppSettingsCell& cell = settings ? *settings : AppSettingsCell::process();
  co_await kgui::show_close_dialog(std::move(anchor), game_text(app_settings_wg::kAppSettingsText),
                                   settings_column(app_settings_widget(cell)), std::move(options));
}

}  // namespace knockrow::gui
