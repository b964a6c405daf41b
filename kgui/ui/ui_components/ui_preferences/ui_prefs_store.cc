/*
 * Keeps the theme choice and the UI scale in a small keyed file, each as JSON text under a byte
 * key. Every call loads the file afresh and nothing is cached, so a read sees the last successful
 * save. The text functions and their parsers form pairs, and a text that does not parse becomes an
 * empty value, not an error.
 */
#include "kgui/ui/ui_components/ui_preferences/ui_prefs_store.h"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kgui/platform/window_manage/keyed_store.h"
#include "klib/macros/logger.h"

namespace kgui {
namespace {

constexpr uint8_t kScaleKey = 0;
constexpr uint8_t kThemeKey = 1;
constexpr const char* kPrefsStoreLogTarget = "kgui::ui::ui_components::ui_preferences";

std::optional<KeyedStore> load_store() {
  auto file = KeyedStore::file_in_data_dir(kUiPrefsFile);
  if (!file) return std::nullopt;
  return KeyedStore::load(std::move(*file));
}

std::optional<std::string> saved_text(uint8_t key) {
  auto store = load_store();
  return store ? store->get(key) : std::nullopt;
}

// Loads, changes one key and saves the whole store, so the other preference survives. A missing
// data folder or a failed save is logged, and the caller is not told.
void persist(uint8_t key, std::string text) {
  auto store = load_store();
  if (!store) {
    KLOG_ERROR(kPrefsStoreLogTarget, "Failed to save ui preferences: no application data folder");
    return;
  }
  store->set(key, std::move(text));
  if (auto saved = store->save(); !saved)
    KLOG_ERROR(kPrefsStoreLogTarget, "Failed to save ui preferences: {}", saved.error());
}

}  // namespace

std::string ui_scale_text(float scale) {
  // JSON has no infinity or NaN. The null written instead is not a number, so parse_ui_scale reads
  // it back as no scale.
  if (!std::isfinite(scale)) return "null";
  std::string text = fmt::format("{}", scale);
  // Keeps a whole scale recognisable as a decimal number: "2" becomes "2.0", while "1.25" and
  // exponent forms stay as they are.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::optional<float> parse_ui_scale(std::string_view text) {
  // With exceptions turned off, malformed text gives a discarded value, which is not a number and
  // so ends as nullopt.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_number()) return std::nullopt;
  return j.get<float>();
}

std::string theme_choice_text(ThemeChoice choice) {
  switch (choice) {
    case ThemeChoice::Light: return "\"Light\"";
    case ThemeChoice::Dark: return "\"Dark\"";
    case ThemeChoice::Auto: break;
  }
  // Auto is stored as null, which parse_theme_choice maps back to Auto.
  return "null";
}

std::optional<ThemeChoice> parse_theme_choice(std::string_view text) {
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_null()) return ThemeChoice::Auto;
  if (j == "Light") return ThemeChoice::Light;
  if (j == "Dark") return ThemeChoice::Dark;
  return std::nullopt;  // also a text that is no JSON at all (parse gives `discarded`)
}

// Empty means that nothing is stored or there is no data folder. A stored text that cannot be read
// counts as Auto.
std::optional<ThemeChoice> saved_theme_choice() {
  auto text = saved_text(kThemeKey);
  if (!text) return std::nullopt;
  return parse_theme_choice(*text).value_or(ThemeChoice::Auto);
}

std::optional<float> saved_ui_scale() {
  auto text = saved_text(kScaleKey);
  return text ? parse_ui_scale(*text) : std::nullopt;
}

// Loads the file once for both values. Unlike saved_theme_choice, an unreadable theme stays empty
// here instead of becoming Auto.
SavedUiPreferences saved_ui_preferences() {
  auto store = load_store();
  if (!store) return {};
  SavedUiPreferences saved;
  if (auto text = store->get(kScaleKey)) saved.scale = parse_ui_scale(*text);
  if (auto text = store->get(kThemeKey)) saved.theme = parse_theme_choice(*text);
  return saved;
}

void persist_ui_scale(float scale) { persist(kScaleKey, ui_scale_text(scale)); }
void persist_theme_choice(ThemeChoice choice) { persist(kThemeKey, theme_choice_text(choice)); }

}  // namespace kgui
