#pragma once

// AppSettings: the four settings the player changes for the whole game (double-tap camera locate, keyboard
// camera speed, pinyin in the scene search, the input method in the search field), kept in keys 0-3 of the
// toolkit's "settings.json" store and held in one process-wide value loaded on first use.
//
//   if (knockrow::AppSettings::current().double_tap_locate == knockrow::DoubleTapLocate::WalkToPoint) ...
//   knockrow::AppSettings::set_search_ime(false);   // changes the value at once, then writes key 3
//
// Stored texts and how they read back (anything else, or a missing key, reads as the default):
//   0 double_tap_locate  "walk" | "center"            default CenterInView
//   1 key_move_speed     shortest decimal ("2.5")      finite numbers clamped to [0.1, 5]; default 1
//   2 pinyin_search      "off" | "on" | "auto"         default FollowSystem ("On" is not "on")
//   3 search_ime         "0" | "1"                     default true
//
// Writes happen after the value's lock is released; a failed write is dropped and the new value stays in effect
// until exit. Callable from any thread.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "kgui/platform/window_manage/keyed_store.h"
#include "klib/sync/locks/tiny_lock.h"

namespace knockrow {

enum class PinyinSearchMode : uint8_t { Disabled = 0, Enabled = 1, FollowSystem = 2 };
enum class DoubleTapLocate : uint8_t { WalkToPoint = 0, CenterInView = 1 };

struct AppSettings {
  float key_move_speed = 1.0f;
  PinyinSearchMode pinyin_search = PinyinSearchMode::FollowSystem;
  DoubleTapLocate double_tap_locate = DoubleTapLocate::CenterInView;
  bool search_ime = true;

  bool operator==(const AppSettings&) const = default;

  // The settings as the store holds them (read for the call, then dropped).
  static AppSettings load();
  static AppSettings from_store(const kgui::KeyedStore& store);

  // The process-wide value and its setters (see AppSettingsCell).
  static AppSettings current();
  static void set_double_tap_locate(DoubleTapLocate value);
  static void set_pinyin_search(PinyinSearchMode value);
  static void set_search_ime(bool value);
  // The Key Move Speed slider's callback: the speed follows the drag at once (0 -> 0.1, 1 -> 5) and is written
  // once, when the slider reports the end of the change. Always true (the slider keeps its value).
  static bool set_key_move_speed(float progress, bool finished);
};

// A lazily loaded settings value over one store file: the process-wide one lives over "settings.json" in the
// data folder; tests make their own over a temporary file, and a second cell over the same file is a restart.
class AppSettingsCell {
 public:
  // `file` empty: the store cannot be located; the defaults hold and writes are dropped.
  explicit AppSettingsCell(std::filesystem::path file) : file_(std::move(file)) {}

  static AppSettingsCell& process();

  // The settings read afresh from the file.
  AppSettings load() const;
  // The value, read on first use.
  AppSettings current();
  void set_double_tap_locate(DoubleTapLocate value);
  void set_pinyin_search(PinyinSearchMode value);
  void set_search_ime(bool value);
  bool set_key_move_speed(float progress, bool finished);

 private:
  // Changes the value under the lock, then writes `key` with the text `text_of` gives for the new value.
  template <class Change, class Text>
  void change_and_write(uint8_t key, Change change, Text text_of);
  void write(uint8_t key, std::string text) const;

  const std::filesystem::path file_;
  // The eight-byte value, held only to copy or change it; never across the file's read or write.
  klib::TinyLock<std::optional<AppSettings>> value_;
};

}  // namespace knockrow
