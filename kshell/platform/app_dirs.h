#pragma once

// Application folders: where the data and cache of this application live.
//
//   std::expected<std::filesystem::path, std::string> data = kshell::app_data_dir();   // created when missing
//
// The data folder is $XDG_DATA_HOME (else ~/.local/share) and the cache folder $XDG_CACHE_HOME (else ~/.cache),
// each with the per-app folder name appended; folders are created with mode 0777 (before the umask). Without a
// home folder the errors are "Failed to get app data dir" and "Failed to get app cache dir".
//
// The sandbox and bundle rules are kept as pure functions over an injected path: neither can be true for a
// process started from a Linux home folder, but callers ask them as they would anywhere.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kshell {

// The per-app folder name, stored once at start-up before any folder is asked for.
void set_app_folder_name(std::string name);
std::string app_folder_name();

// What the folder rules read from the environment.
struct FolderEnv {
  std::optional<std::string> home;
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> xdg_cache_home;
  // The environment of this process.
  static FolderEnv from_process();
};

// The sandbox rule: a home folder inside a container's data folder.
bool sandbox_rule(const std::filesystem::path& home);
// The bundle rule: a bundle path longer than 3 bytes ending in ".app"; sandboxed processes count as bundled.
bool bundle_rule(bool sandboxed, const std::optional<std::string>& bundle_path);

// Whether this process is sandboxed / runs from a bundle, decided once.
bool is_sandboxed();
bool is_app_bundle();

// The folders without creating them.
std::expected<std::filesystem::path, std::string> app_data_path(const FolderEnv& env, bool sandboxed,
                                                                std::string_view app_name);
std::expected<std::filesystem::path, std::string> app_cache_path(const FolderEnv& env, bool sandboxed,
                                                                 std::string_view app_name);

// Creates `path` and its missing parents with mode 0777; an existing folder is fine. The error is the system's.
std::expected<std::filesystem::path, std::string> ensure_dir(const std::filesystem::path& path);

// The folders of this process, created when missing.
std::expected<std::filesystem::path, std::string> app_data_dir();
std::expected<std::filesystem::path, std::string> app_cache_dir();

}  // namespace kshell
