#pragma once

// KeyedStore: a small JSON file of one-byte keys to texts in the application data folder, for settings that
// must survive a restart without the preferences database ("settings.json", the UI preferences, the window
// geometry).
//
//   auto store = kgui::KeyedStore::load(*kgui::KeyedStore::file_in_data_dir(kgui::kUiPrefsFile));
//   store.set(0, "1.25");
//   if (auto saved = store.save(); !saved) KLOG_ERROR(..., saved.error());
//
// File: one compact JSON object, member names the keys in decimal, values JSON strings ({"0":"1.25"});
// an empty file stands for an empty object.
//
// Saving: under one process-wide write lock, the file is read afresh and the pending entries merged into it,
// so two stores that set different keys both survive; a save that changes nothing leaves the file untouched.
// The new text goes to a temporary file that is synced and renamed over the old one (and the folder synced),
// so a crash leaves the old or the new file, never a partial one. A damaged file reads as empty; the next save
// keeps it aside under the same name + ".damaged" and logs an error, then writes the merged entries.
//
// The write lock is a std::mutex held across the write and the syncs: async code saves on the blocking pool.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kgui {

inline constexpr std::string_view kSettingsFile = "settings.json";
inline constexpr std::string_view kUiPrefsFile = "ui_prefs.json";
inline constexpr std::string_view kWindowRectsFile = "win_rect.json";

using KeyedValues = std::map<uint8_t, std::string>;

// The compact file text: control characters as \b \f \n \r \t or \u00xx (lower-case hex).
std::string encode_keyed_values(const KeyedValues& values);
// Any JSON whitespace; member names decimal 0-255, values strings; a later duplicate replaces an earlier one.
// Empty text is an empty object; anything else that is not such an object is an error.
std::expected<KeyedValues, std::string> parse_keyed_values(std::string_view text);

class KeyedStore {
 public:
  // `name` in the application data folder (created when missing).
  static std::expected<std::filesystem::path, std::string> file_in_data_dir(std::string_view name);

  // The file's entries; a missing file is empty; an unreadable or damaged one is an error.
  static std::expected<KeyedValues, std::string> read(const std::filesystem::path& file);
  // A store over the file's entries, empty when `read` fails.
  static KeyedStore load(std::filesystem::path file);

  // The pending text of `key`, else the saved one.
  std::optional<std::string> get(uint8_t key) const;
  void set(uint8_t key, std::string value) { pending_[key] = std::move(value); }
  // Writes the pending entries (see the file comment); they are cleared either way. On success `saved` is the
  // file's new content; on failure it stays as it was.
  std::expected<void, std::string> save();

  const KeyedValues& saved() const { return saved_; }

 private:
  explicit KeyedStore(std::filesystem::path file, KeyedValues saved)
      : file_(std::move(file)), saved_(std::move(saved)) {}

  std::filesystem::path file_;
  KeyedValues saved_;
  KeyedValues pending_;
};

}  // namespace kgui
