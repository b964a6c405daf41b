#pragma once

// The home view's scene search: which loaded scenes the grid shows, in which order, with which bytes of
// their names highlighted.
//
//   std::vector<SceneHit> hits = co_await search_scenes(request, pinyin_for_search(AppSettingsCell::process()));
//
// An empty search text keeps every scene (score 1, no highlight) in the chosen sort order. Otherwise each
// scene's display name is matched fuzzily against the search text, and with pinyin on also through the pinyin
// of its Chinese characters; names that score above 0 stay, best first, equal scores most recently used
// first. All orders are stable, so equal keys keep the store's row order. Titles compare byte by byte (UTF-8,
// no case folding, no collation), an unnamed scene under its "Untitled" in the window's language.
//
// The display names are prepared for matching once and kept in the list's `SceneNameIndex` from one
// keystroke to the next; a long list is matched on the runtime's workers.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "games/knockrow/data/app_data.h"
#include "games/knockrow/data/app_settings.h"
#include "games/knockrow/gui/view_ctx.h"
#include "games/knockrow/types/scene_layout.h"
#include "klib/sync/locks/async_lock.h"
#include "klib/task/future.h"
#include "lookup_common/gui/name_filter.h"

namespace knockrow::gui {

class SceneListState;

// The grid's order while no search text is set.
enum class SceneSortMode : uint8_t { Recent = 0, Created = 1, Title = 2 };

struct SceneHit {
  SceneLayout scene;
  uint64_t row_id = 0;
  float score = 0;
  std::vector<std::pair<uint32_t, uint32_t>> ranges;  // byte ranges of the display name to highlight
};

// The display names of a scene list, prepared for the search and kept while the names and the pinyin setting
// stay the same. The list's rebuilds share it and take turns (an async lock held across the matching).
class SceneNameIndex {
 public:
  // The hits of `search_text` among the display names of `scenes`, in list order; an error when the search
  // text cannot be matched (too long to index).
  klib::Future<std::expected<lookup_common::FilterResult, klib::SeqMatchErr>> search(
      const std::vector<SceneListEntry>& scenes, std::string_view untitled, bool pinyin, std::string search_text);

 private:
  struct Kept {
    std::unique_ptr<lookup_common::NameFilter> filter;  // none before the first search
    bool pinyin = false;
  };
  klib::AsyncLock<Kept> kept_;
};

// What one rebuild of the grid works from: copies taken from the list's state under its lock.
struct SceneSearchRequest {
  std::vector<SceneListEntry> scenes;
  ViewCtx view_ctx;  // none before the list is mounted
  std::shared_ptr<SceneListState> state;
  std::string search_text;
  size_t columns = 1;
  SceneSortMode sort_mode = SceneSortMode::Recent;
  std::shared_ptr<SceneNameIndex> index;  // the list's prepared names; none: prepared for this search alone
};

// Toolkit text 2 "Untitled" in the window's language; the English text without a window.
std::string untitled_name(const ViewCtx& view_ctx);

// The name shown, searched and sorted: the scene's own, or `untitled` when it has none.
inline std::string_view display_name(const SceneLayout& scene, std::string_view untitled) {
  return scene.name.empty() ? untitled : std::string_view(scene.name);
}

// Whether the search matches pinyin: always with Enabled, never with Disabled, and with FollowSystem when the
// first preferred language is a tag whose primary language subtag is "zh" (zh-Hans-CN, zh-TW, zh).
bool pinyin_enabled(PinyinSearchMode mode, std::string_view first_language);
// pinyin_enabled for the app settings of `settings` and the system's first preferred language.
bool pinyin_for_search(AppSettingsCell& settings);

// The scenes of `request` that the search text lets through, in display order. `request` must live until the
// future ends.
klib::Future<std::vector<SceneHit>> search_scenes(const SceneSearchRequest& request, bool pinyin);

}  // namespace knockrow::gui
