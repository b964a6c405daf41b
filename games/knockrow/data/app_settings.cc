/*
 * Turns the game's settings into short texts in a keyed store and back, and keeps one loaded copy
 * in memory. Reads go through current(), which fills the copy from the file once; the setters
 * change that copy under its lock, make the text from it, and write a single key after the lock is
 * gone. The static functions of AppSettings forward to the process-wide cell, so they share its
 * copy and its file.
 */
#include "games/knockrow/data/app_settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace knockrow {
namespace {

// These numbers are the keys in the saved file: renumbering one would make existing files read as
// defaults or as another setting.
constexpr uint8_t kDoubleTapKey = 0;
constexpr uint8_t kKeySpeedKey = 1;
constexpr uint8_t kPinyinKey = 2;
constexpr uint8_t kSearchImeKey = 3;

// A finite decimal number clamped to [0.1, 5]; anything else (letters, "nan", "inf", trailing text) is 1.
float parse_key_speed(const std::optional<std::string>& text) {
  // A missing key counts as the default speed, not as the lower bound.
  if (!text) return 1.0f;
  float value = 0;
  const char* end = text->data() + text->size();
  auto [at, ec] = std::from_chars(text->data(), end, value);
  // from_chars stops at the first character it cannot use, so "2.5x" parses as 2.5 with `at`
  // before the x and is refused by the end check. It does accept "nan" and "inf", hence isfinite.
  // A number too large for a float sets `ec` and gives 1, not 5.
  if (ec != std::errc() || at != end || !std::isfinite(value)) return 1.0f;
  return std::min(5.0f, std::max(0.1f, value));
}

const char* pinyin_text(PinyinSearchMode mode) {
  // FollowSystem leaves the switch and shares the final return with any value outside the enum, so
  // the function has a text for every input.
  switch (mode) {
    case PinyinSearchMode::Disabled: return "off";
    case PinyinSearchMode::Enabled: return "on";
    case PinyinSearchMode::FollowSystem: break;
  }
  return "auto";
}

}  // namespace

AppSettings AppSettings::from_store(const kgui::KeyedStore& store) {
  AppSettings s;
  // Comparing an empty optional with a text is false, so a missing key falls through to the
  // default just as an unknown text does.
  s.double_tap_locate =
      store.get(kDoubleTapKey) == "walk" ? DoubleTapLocate::WalkToPoint : DoubleTapLocate::CenterInView;
  s.key_move_speed = parse_key_speed(store.get(kKeySpeedKey));
  std::optional<std::string> pinyin = store.get(kPinyinKey);
  s.pinyin_search = pinyin == "off"  ? PinyinSearchMode::Disabled
                    : pinyin == "on" ? PinyinSearchMode::Enabled
                                     : PinyinSearchMode::FollowSystem;
  // The test is for inequality because the default is true: a missing key, "1" and "00" all turn
  // the option on, and only an exact "0" turns it off.
  s.search_ime = store.get(kSearchImeKey) != "0";
  return s;
}

AppSettingsCell& AppSettingsCell::process() {
  // Never destroyed: search tasks on the runtime's workers read it while the process exits, and those
  // workers stop only after the static objects made after the runtime are gone.
  static auto& cell =
      *new AppSettingsCell(kgui::KeyedStore::file_in_data_dir(kgui::kSettingsFile).value_or(std::filesystem::path()));
  return cell;
}

// Takes no lock, since it reads only the constant path and leaves the held value alone.
AppSettings AppSettingsCell::load() const {
  return file_.empty() ? AppSettings{} : AppSettings::from_store(kgui::KeyedStore::load(file_));
}

AppSettings AppSettingsCell::current() {
  // The lock lives only as long as this if statement, so it is free again before the file is read
  // below.
  if (auto v = value_.lock(); *v) return **v;
  // Read outside the lock; the first value installed wins.
  AppSettings loaded = load();
  auto v = value_.lock();
  // Two threads may both have loaded. The later one finds a value and drops its own, so a change
  // made by a setter in between is not overwritten.
  if (!*v) *v = loaded;
  return **v;
}

template <class Change, class Text>
void AppSettingsCell::change_and_write(uint8_t key, Change change, Text text_of) {
  current();  // loaded before the change, so the change is not lost to a later first load
  std::string text;
  {
    auto v = value_.lock();
    // The dereference relies on current() above having filled the optional; nothing empties it
    // again.
    change(**v);
    // Made under the same lock as the change, so the text belongs to this change and not to a
    // later one.
    text = text_of(**v);
  }
  write(key, std::move(text));
}

void AppSettingsCell::write(uint8_t key, std::string text) const {
  if (file_.empty()) return;
  // The file is read anew for each write because other stores keep keys in it too; saving an older
  // copy would undo their changes.
  kgui::KeyedStore store = kgui::KeyedStore::load(file_);
  store.set(key, std::move(text));
  (void)store.save();  // a failed write is dropped: the value stays in effect until exit
}

void AppSettingsCell::set_double_tap_locate(DoubleTapLocate value) {
  change_and_write(
      kDoubleTapKey, [&](AppSettings& s) { s.double_tap_locate = value; },
      [](const AppSettings& s) { return s.double_tap_locate == DoubleTapLocate::WalkToPoint ? "walk" : "center"; });
}

void AppSettingsCell::set_pinyin_search(PinyinSearchMode value) {
  change_and_write(
      kPinyinKey, [&](AppSettings& s) { s.pinyin_search = value; },
      [](const AppSettings& s) { return pinyin_text(s.pinyin_search); });
}

void AppSettingsCell::set_search_ime(bool value) {
  change_and_write(
      kSearchImeKey, [&](AppSettings& s) { s.search_ime = value; },
      [](const AppSettings& s) { return s.search_ime ? "1" : "0"; });
}

bool AppSettingsCell::set_key_move_speed(float progress, bool finished) {
  // Maps the slider's 0 to 1 onto 0.1 to 5: a progress of 0.5 gives 0.5 * 4.9 + 0.1 = 2.55. The
  // clamp holds the range for progress outside 0 to 1 and for rounding at the ends.
  float speed = std::clamp(progress * 4.9f + 0.1f, 0.1f, 5.0f);
  if (!finished) {
    // Fills the value first, since value() on an empty optional throws.
    current();
    value_.lock()->value().key_move_speed = speed;
    return true;
  }
  // The "{}" format gives the shortest decimal that parses back to the same float, so a restart
  // restores the exact speed.
  change_and_write(
      kKeySpeedKey, [&](AppSettings& s) { s.key_move_speed = speed; },
      [](const AppSettings& s) { return fmt::format("{}", s.key_move_speed); });
  return true;
}

AppSettings AppSettings::load() { return AppSettingsCell::process().load(); }

AppSettings AppSettings::current() { return AppSettingsCell::process().current(); }
void AppSettings::set_double_tap_locate(DoubleTapLocate value) {
  AppSettingsCell::process().set_double_tap_locate(value);
}
void AppSettings::set_pinyin_search(PinyinSearchMode value) { AppSettingsCell::process().set_pinyin_search(value); }
void AppSettings::set_search_ime(bool value) { AppSettingsCell::process().set_search_ime(value); }
bool AppSettings::set_key_move_speed(float progress, bool finished) {
  return AppSettingsCell::process().set_key_move_speed(progress, finished);
}

}  // namespace knockrow
