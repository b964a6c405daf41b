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
// keystroke to the next; a long list is matched on the runtime's workers. Searches take turns on the kept
// names; one whose rebuild a newer rebuild has overtaken while it waited is skipped (see `generation`).

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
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

// One loaded scene. The list, the hits that show it and their tiles share the scene, so a rebuild copies
// none.
struct LoadedScene {
  uint64_t row_id = 0;
  std::shared_ptr<const SceneLayout> scene;  // never null
};

struct SceneHit {
  std::shared_ptr<const SceneLayout> scene;  // the list's own (never null)
  uint64_t row_id = 0;
  float score = 0;
  std::vector<std::pair<uint32_t, uint32_t>> ranges;  // byte ranges of the display name to highlight
};

// The loaded scenes as one shared list of shared scenes: a copy shares the list (a rebuild takes the scenes
// without copying any); `edit` copies the list, its pointers but no scene, first when a copy still holds it.
// A loaded vector of entries moves each scene into a shared place of its own. Reads as a const vector.
class LoadedScenes {
 public:
  LoadedScenes() = default;
  LoadedScenes(std::vector<SceneListEntry> scenes);  // implicit: a loaded vector is assigned as is
  LoadedScenes(std::initializer_list<SceneListEntry> scenes) : LoadedScenes(std::vector<SceneListEntry>(scenes)) {}
  // No moves: a move shares too, so a list moved from still reads as the list.
  LoadedScenes(const LoadedScenes&) = default;
  LoadedScenes& operator=(const LoadedScenes&) = default;

  const std::vector<LoadedScene>& list() const { return *list_; }
  size_t size() const { return list_->size(); }
  bool empty() const { return list_->empty(); }
  const LoadedScene& operator[](size_t i) const { return (*list_)[i]; }
  auto begin() const { return list_->cbegin(); }
  auto end() const { return list_->cend(); }
  // The list to change; copied first when another holder shares it. Callers serialise changes and copies
  // (the list's state lock), so a list held here alone cannot gain a holder meanwhile.
  std::vector<LoadedScene>& edit();

 private:
  std::shared_ptr<std::vector<LoadedScene>> list_ = std::make_shared<std::vector<LoadedScene>>();
};

// The display names of a scene list, prepared for the search and kept while the names and the pinyin setting
// stay the same. The list's rebuilds share it and take turns (an async lock held across the matching).
class SceneNameIndex {
 public:
  // The hits of `search_text` among the display names of `scenes`, in list order (none when the search text
  // cannot be matched: too long to index). Nothing, and no work, when `overtaken` answers true once it is
  // this search's turn.
  klib::Future<std::optional<lookup_common::FilterResult>> search(const std::vector<LoadedScene>& scenes,
                                                                  std::string_view untitled, bool pinyin,
                                                                  std::string search_text,
                                                                  std::function<bool()> overtaken);

 private:
  struct Kept {
    std::unique_ptr<lookup_common::NameFilter> filter;  // none before the first search
    bool pinyin = false;
  };
  klib::AsyncLock<Kept> kept_;
};

// What one rebuild of the grid works from, taken from the list's state under its lock: the scenes shared, the
// rest copied.
struct SceneSearchRequest {
  LoadedScenes scenes;
  ViewCtx view_ctx;  // none before the list is mounted
  std::shared_ptr<SceneListState> state;
  std::string search_text;
  size_t columns = 1;
  SceneSortMode sort_mode = SceneSortMode::Recent;
  std::shared_ptr<SceneNameIndex> index;  // the list's prepared names; none: prepared for this search alone
  // The rebuild's number in `state` (SceneListState::Fields::generation): the search is skipped when a later
  // rebuild has taken the fields before its turn. 0: never skipped.
  uint64_t generation = 0;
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

// The scenes of `request` that the search text lets through, in display order; nothing when the search was
// skipped because a later rebuild overtook it. `request` must live until the future ends.
klib::Future<std::optional<std::vector<SceneHit>>> search_scenes(const SceneSearchRequest& request, bool pinyin);

}  // namespace knockrow::gui
