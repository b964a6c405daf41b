#include "games/knockrow/gui/widgets/scene_list/scene_search.h"

#include <algorithm>

#include "kgui/app/app_main.h"
#include "kgui/localization/language_tag.h"
#include "lookup_common/gui/pron_matcher.h"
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

klib::Future<std::vector<SceneHit>> search_scenes(const SceneSearchRequest& request, bool pinyin) {
  const std::string untitled = untitled_name(request.view_ctx);
  std::vector<SceneHit> hits;
  if (request.search_text.empty()) {
    for (const SceneListEntry& e : request.scenes) hits.push_back(SceneHit{e.scene, e.row_id, 1.0f, {}});
  } else {
    std::vector<std::unique_ptr<lookup_common::PronunciationProvider>> providers;
    if (pinyin) providers.push_back(std::make_unique<lookup_common::ColumnProvider>(lookup_common::ColumnProvider::built_in()));
    lookup_common::PronunciationMappedSearch search(lookup_common::PrepareRequest{}, std::move(providers));
    std::string buffer;
    // A search text the matcher cannot take (too long to index) matches nothing.
    if (!add_search_text(search, request.search_text, buffer)) co_return hits;
    lookup_common::PronSearcher searcher(std::move(search));
    for (const SceneListEntry& e : request.scenes) {
      const float score = co_await searcher.judge(display_name(e.scene, untitled));
      if (!(score > 0)) continue;
      SceneHit hit{e.scene, e.row_id, score, {}};
      for (const lookup_common::ByteRange& r : searcher.highlight().ranges) hit.ranges.emplace_back(r.start, r.end);
      hits.push_back(std::move(hit));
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
