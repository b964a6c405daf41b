/*
 * Finds the folders for this application's data and cache, and creates them on request. A snapshot
 * of the environment goes through base_dir, which picks the XDG folder or one under home, then
 * app_path, which adds the app name, and last ensure_dir, which makes the folders. The rules take
 * their inputs as arguments; the process-wide callers supply the environment, the sandbox answer
 * and the stored name. Set that name first: until then it is empty and the result is the base
 * folder itself.
 */
#include "kshell/platform/app_dirs.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <sys/stat.h>

namespace kshell {
namespace {

// The stored folder name. Never destroyed: threads that the exit leaves running (busy blocking-pool threads
// reading a store) ask for the folders while the static objects go away.
struct StoredName {
  std::mutex mu;
  std::string name;  // guarded by mu
};
StoredName& stored_name() {
  // Just the reference is static, so no destructor is registered for the heap object behind it.
  static auto& stored = *new StoredName();
  return stored;
}

// A variable set to nothing counts as unset. The value is copied because a later setenv may
// invalidate getenv's pointer.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

// An XDG base folder: the variable when it holds an absolute path, else `fallback` under the home folder.
std::optional<std::filesystem::path> base_dir(const std::optional<std::string>& xdg, const FolderEnv& e,
                                              const char* fallback) {
  if (xdg && !xdg->empty() && (*xdg)[0] == '/') return std::filesystem::path(*xdg);
  if (!e.home || e.home->empty()) return std::nullopt;
  return std::filesystem::path(*e.home) / fallback;
}

std::expected<std::filesystem::path, std::string> app_path(std::optional<std::filesystem::path> base, bool sandboxed,
                                                           std::string_view app_name, const char* error) {
  if (!base) return std::unexpected(std::string(error));
  // `app_name` must be relative: `/=` with an absolute path replaces the base instead of extending
  // it.
  if (!sandboxed) *base /= app_name;
  return *base;
}

}  // namespace

void set_app_folder_name(std::string name) {
  StoredName& stored = stored_name();
  std::lock_guard lock(stored.mu);
  stored.name = std::move(name);
}

std::string app_folder_name() {
  StoredName& stored = stored_name();
  std::lock_guard lock(stored.mu);
  // The copy is made under the lock, so callers hold no reference into the guarded string.
  return stored.name;
}

FolderEnv FolderEnv::from_process() { return {env("HOME"), env("XDG_DATA_HOME"), env("XDG_CACHE_HOME")}; }

bool sandbox_rule(const std::filesystem::path& home) {
  return (home / "Library/Application Support").string().find("/Library/Containers/") != std::string::npos;
}

bool bundle_rule(bool sandboxed, const std::optional<std::string>& bundle_path) {
  if (sandboxed) return true;
  return bundle_path && bundle_path->size() > 3 && bundle_path->ends_with(".app");
}

bool is_sandboxed() {
  // Fixed at the first call: a later change of HOME moves the folders, which reread it, but not
  // this answer.
  static const bool sandboxed = [] {
    auto home = env("HOME");
    return home && sandbox_rule(*home);
  }();
  return sandboxed;
}

bool is_app_bundle() {
  // A Linux program has no bundle path.
  return bundle_rule(is_sandboxed(), std::nullopt);
}

std::expected<std::filesystem::path, std::string> app_data_path(const FolderEnv& e, bool sandboxed,
                                                                std::string_view app_name) {
  return app_path(base_dir(e.xdg_data_home, e, ".local/share"), sandboxed, app_name, "Failed to get app data dir");
}

std::expected<std::filesystem::path, std::string> app_cache_path(const FolderEnv& e, bool sandboxed,
                                                                 std::string_view app_name) {
  return app_path(base_dir(e.xdg_cache_home, e, ".cache"), sandboxed, app_name, "Failed to get app cache dir");
}

std::expected<std::filesystem::path, std::string> ensure_dir(const std::filesystem::path& path) {
  std::filesystem::path partial;
  // For "/a/b" this tries "/", "/a" and "/a/b" in turn, so parents exist before their children.
  for (const auto& part : path) {
    partial /= part;
    // EEXIST covers folders already there and ones another process makes meanwhile, but also a
    // plain file of that name.
    if (::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) {
      return std::unexpected(std::string(std::strerror(errno)) + ": " + partial.string());
    }
  }
  struct stat st {};
  // Catches a file as the last component, which the loop lets through, and an empty path, which
  // skips the loop. A symlink to a folder passes, since stat follows it.
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return std::unexpected(std::string(std::strerror(ENOTDIR)) + ": " + path.string());
  }
  return path;
}

std::expected<std::filesystem::path, std::string> app_data_dir() {
  auto p = app_data_path(FolderEnv::from_process(), is_sandboxed(), app_folder_name());
  if (!p) return p;
  return ensure_dir(*p);
}

std::expected<std::filesystem::path, std::string> app_cache_dir() {
  auto p = app_cache_path(FolderEnv::from_process(), is_sandboxed(), app_folder_name());
  if (!p) return p;
  return ensure_dir(*p);
}

}  // namespace kshell
