/*
 * Turns a snapshot of the loaded scenes and a search text into the ordered, highlighted hits. An
 * empty text goes through a plain sort of list positions. Other texts go to the shared name index,
 * which rebuilds its prepared names only when they no longer fit, and the scored positions it
 * returns are ranked and mapped back to scenes. Both paths hand out the list's own scene pointers,
 * so positions must keep meaning the same scene from the name comparison to the final mapping.
 */
#include "games/knockrow/gui/widgets/scene_list/scene_search.h"

#include <algorithm>
#include <numeric>

#include "games/knockrow/gui/widgets/scene_list/scene_list_state.h"
#include "kgui/app/app_main.h"
#include "kgui/localization/language_tag.h"
#include "klib/task/task.h"
#include "lookup_common/search_and_methods/column_provider.h"

namespace knockrow::gui {

std::string untitled_name(const ViewCtx& view_ctx) {
  constexpr uint32_t kUntitled = 2;  // toolkit text
  if (view_ctx) {
    // Copying the pointer keeps the texts alive after the lock's temporary guard ends with this
    // statement, so the translation runs without the lock.
    std::shared_ptr<const kgui::TextLookup> texts = view_ctx->lock()->texts;
    if (texts) return kgui::Localization::translate(*texts, kgui::LcText{kUntitled, {}});
  }
  return "Untitled";
}

bool pinyin_enabled(PinyinSearchMode mode, std::string_view first_language) {
  switch (mode) {
    case PinyinSearchMode::Enabled: return true;
    case PinyinSearchMode::Disabled: return false;
    case PinyinSearchMode::FollowSystem: break;
  }
  const auto tag = kgui::LanguageTag::parse(first_language);
  // The whole subtag is compared: "zh-TW" gives "zh" and passes, "zho-CN" does not, and an empty
  // or malformed tag counts as not Chinese.
  return tag && tag->language == "zh";
}

bool pinyin_for_search(AppSettingsCell& settings) {
  return pinyin_enabled(settings.current().pinyin_search, kgui::system_language());
}

namespace {

std::vector<std::unique_ptr<lookup_common::PronunciationProvider>> pinyin_providers() {
  std::vector<std::unique_ptr<lookup_common::PronunciationProvider>> providers;
  providers.push_back(std::make_unique<lookup_common::ColumnProvider>(lookup_common::ColumnProvider::built_in()));
  return providers;
}

// Has the same signature as pinyin_providers, so that a conditional can choose between the two by
// address.
std::vector<std::unique_ptr<lookup_common::PronunciationProvider>> no_providers() { return {}; }

// Compares position by position, because a hit names its scene by index: the same names in another
// order must count as different. A changed `untitled` also shows here if some scene is unnamed.
bool same_names(const std::vector<std::string>& names, const std::vector<LoadedScene>& scenes,
                std::string_view untitled) {
  if (names.size() != scenes.size()) return false;
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] != display_name(*scenes[i].scene, untitled)) return false;
  }
  return true;
}

}  // namespace

LoadedScenes::LoadedScenes(std::vector<SceneListEntry> scenes) {
  list_->reserve(scenes.size());
  for (SceneListEntry& e : scenes) {
    list_->push_back(LoadedScene{e.row_id, std::make_shared<const SceneLayout>(std::move(e.scene))});
  }
}

std::vector<LoadedScene>& LoadedScenes::edit() {
  // After the copy, other holders go on reading the old vector, so a running search never sees the
  // change.
  if (list_.use_count() > 1) list_ = std::make_shared<std::vector<LoadedScene>>(*list_);
  return *list_;
}

klib::Future<std::optional<lookup_common::FilterResult>> SceneNameIndex::search(const std::vector<LoadedScene>& scenes,
                                                                                std::string_view untitled, bool pinyin,
                                                                                std::string search_text,
                                                                                std::function<bool()> overtaken) {
  auto kept = co_await kept_.lock();
  // Asked only after the lock is obtained, since a newer rebuild may have started during the wait.
  if (overtaken && overtaken()) co_return std::nullopt;
  if (!kept->filter || kept->pinyin != pinyin || !same_names(kept->filter->names(), scenes, untitled)) {
    // The old list may still have tasks of a search whose caller went away.
    if (kept->filter) co_await kept->filter->wait_idle();
    std::vector<std::string> names;
    names.reserve(scenes.size());
    for (const LoadedScene& e : scenes) names.emplace_back(display_name(*e.scene, untitled));
    kept->filter = std::make_unique<lookup_common::NameFilter>(std::move(names), lookup_common::PrepareRequest{},
                                                               pinyin ? &pinyin_providers : &no_providers);
    kept->pinyin = pinyin;
  }
  auto found = co_await kept->filter->filter(klib::this_runtime(), std::move(search_text));
  // A search text the matcher cannot take (too long to index) matches nothing.
  co_return found ? std::move(*found) : lookup_common::FilterResult{};
}

klib::Future<std::optional<std::vector<SceneHit>>> search_scenes(const SceneSearchRequest& request, bool pinyin) {
  const std::string untitled = untitled_name(request.view_ctx);
  // The request's share of the list makes LoadedScenes::edit copy first, so this reference and its
  // indices hold across the suspensions below.
  const std::vector<LoadedScene>& scenes = request.scenes.list();
  // The hits share the list's scenes.
  std::vector<SceneHit> hits;
  if (request.search_text.empty()) {
    // Positions are sorted instead of scenes. Last uses of 30, 10, 20, 5, 40 under Recent give the
    // order 4, 0, 2, 1, 3.
    std::vector<uint32_t> order(scenes.size());
    std::iota(order.begin(), order.end(), 0u);
    auto by = [&order, &scenes](auto before) {
      std::stable_sort(order.begin(), order.end(),
                       [&](uint32_t a, uint32_t b) { return before(*scenes[a].scene, *scenes[b].scene); });
    };
    switch (request.sort_mode) {
      case SceneSortMode::Recent:
        by([](const SceneLayout& a, const SceneLayout& b) { return a.accessed_at > b.accessed_at; });
        break;
      case SceneSortMode::Created:
        by([](const SceneLayout& a, const SceneLayout& b) { return a.created_at > b.created_at; });
        break;
      case SceneSortMode::Title:
        // string_view compares as unsigned bytes.
        by([&untitled](const SceneLayout& a, const SceneLayout& b) {
          return display_name(a, untitled) < display_name(b, untitled);
        });
        break;
    }
    hits.reserve(order.size());
    for (uint32_t i : order) hits.push_back(SceneHit{scenes[i].scene, scenes[i].row_id, 1.0f, {}});
    co_return std::move(hits);
  }

  const std::shared_ptr<SceneNameIndex> index = request.index ? request.index : std::make_shared<SceneNameIndex>();
  auto overtaken = [&request] { return request.state && request.state->superseded(request.generation); };
  auto found = co_await index->search(scenes, untitled, pinyin, request.search_text, overtaken);
  // Nothing means skipped; a search that ran without a match returns an empty vector instead.
  if (!found) co_return std::nullopt;
  // Best first, equal scores most recently used first; the hits come in list order and keep it otherwise.
  std::stable_sort(found->hits.begin(), found->hits.end(),
                   [&scenes](const lookup_common::NameHit& a, const lookup_common::NameHit& b) {
                     // Last use decides only between equal scores: a weaker match used at 50 still
                     // follows two equal better ones used at 9 and 1.
                     if (a.score != b.score) return a.score > b.score;
                     return scenes[a.index].scene->accessed_at > scenes[b.index].scene->accessed_at;
                   });
  hits.reserve(found->hits.size());
  for (const lookup_common::NameHit& h : found->hits) {
    const LoadedScene& e = scenes[h.index];
    SceneHit& hit = hits.emplace_back(SceneHit{e.scene, e.row_id, h.score, {}});
    // Ranges are half-open byte offsets: "domino" in "Big domino run" gives 4 to 10.
    for (const lookup_common::ByteRange& r : found->ranges_of(h)) hit.ranges.emplace_back(r.start, r.end);
  }
  co_return std::move(hits);
}

}  // namespace knockrow::gui
