#include "games/knockrow/gui/widgets/scene_list/scene_search.h"

#include <algorithm>

#include "kgui/app/app_main.h"
#include "kgui/localization/language_tag.h"
#include "klib/task/task.h"
#include "lookup_common/search_and_methods/column_provider.h"

namespace knockrow::gui {

std::string untitled_name(const ViewCtx& view_ctx) {
  constexpr uint32_t kUntitled = 2;  // toolkit text
  if (view_ctx) {
    std::shared_ptr<const kgui::TextLookup> texts = view_ctx->lock()->texts;
    if (texts) return kgui::Localization::translate(*texts, kgui::LcText{kUntitled, {}});
  }
  return "Untitled";
}

bool pinyin_enabled(PinyinSearchMode mode, std::string_view first_language) {
  switch (mode) {
    case PinyinSearchMode::Enabled:
      return true;
    case PinyinSearchMode::Disabled:
      return false;
    case PinyinSearchMode::FollowSystem:
      break;
  }
  const auto tag = kgui::LanguageTag::parse(first_language);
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

std::vector<std::unique_ptr<lookup_common::PronunciationProvider>> no_providers() { return {}; }

bool same_names(const std::vector<std::string>& names, const std::vector<SceneListEntry>& scenes,
                std::string_view untitled) {
  if (names.size() != scenes.size()) return false;
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] != display_name(scenes[i].scene, untitled)) return false;
  }
  return true;
}

}  // namespace

klib::Future<std::expected<lookup_common::FilterResult, klib::SeqMatchErr>> SceneNameIndex::search(
    const std::vector<SceneListEntry>& scenes, std::string_view untitled, bool pinyin, std::string search_text) {
  auto kept = co_await kept_.lock();
  if (!kept->filter || kept->pinyin != pinyin || !same_names(kept->filter->names(), scenes, untitled)) {
    // The old list may still have tasks of a search whose caller went away.
    if (kept->filter) co_await kept->filter->wait_idle();
    std::vector<std::string> names;
    names.reserve(scenes.size());
    for (const SceneListEntry& e : scenes) names.emplace_back(display_name(e.scene, untitled));
    kept->filter = std::make_unique<lookup_common::NameFilter>(std::move(names), lookup_common::PrepareRequest{},
                                                               pinyin ? &pinyin_providers : &no_providers);
    kept->pinyin = pinyin;
  }
  co_return co_await kept->filter->filter(klib::this_runtime(), std::move(search_text));
}

klib::Future<std::vector<SceneHit>> search_scenes(const SceneSearchRequest& request, bool pinyin) {
  const std::string untitled = untitled_name(request.view_ctx);
  std::vector<SceneHit> hits;
  if (request.search_text.empty()) {
    for (const SceneListEntry& e : request.scenes) hits.push_back(SceneHit{e.scene, e.row_id, 1.0f, {}});
  } else {
    const std::shared_ptr<SceneNameIndex> index = request.index ? request.index : std::make_shared<SceneNameIndex>();
    const auto found = co_await index->search(request.scenes, untitled, pinyin, request.search_text);
    // A search text the matcher cannot take (too long to index) matches nothing.
    if (!found) co_return hits;
    hits.reserve(found->hits.size());
    for (const lookup_common::NameHit& h : found->hits) {
      const SceneListEntry& e = request.scenes[h.index];
      SceneHit& hit = hits.emplace_back(SceneHit{e.scene, e.row_id, h.score, {}});
      for (const lookup_common::ByteRange& r : found->ranges_of(h)) hit.ranges.emplace_back(r.start, r.end);
    }
  }

  auto by = [&hits](auto before) { std::stable_sort(hits.begin(), hits.end(), before); };
  if (!request.search_text.empty()) {
    by([](const SceneHit& a, const SceneHit& b) {
      if (a.score != b.score) return a.score > b.score;
      return a.scene.accessed_at > b.scene.accessed_at;
    });
    co_return hits;
  }
  switch (request.sort_mode) {
    case SceneSortMode::Recent:
      by([](const SceneHit& a, const SceneHit& b) { return a.scene.accessed_at > b.scene.accessed_at; });
      break;
    case SceneSortMode::Created:
      by([](const SceneHit& a, const SceneHit& b) { return a.scene.created_at > b.scene.created_at; });
      break;
    case SceneSortMode::Title:
      // string_view compares as unsigned bytes.
      by([&untitled](const SceneHit& a, const SceneHit& b) {
        return display_name(a.scene, untitled) < display_name(b.scene, untitled);
      });
      break;
  }
  co_return hits;
}

}  // namespace knockrow::gui
