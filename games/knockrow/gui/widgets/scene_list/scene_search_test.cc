#include "games/knockrow/gui/widgets/scene_list/scene_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "kdb/testing/test_db.h"
#include "kgui/app/event_loop.h"
#include "lookup_common/gui/pron_matcher.h"
#include "lookup_common/search_and_methods/column_provider.h"
#include "lookup_common/testing/scene_names.h"

namespace knockrow::gui {
namespace scene_search_test {

using kdb::testing::run;
using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;

TEST(ScenePinyin, FollowSystemMeansTheFirstLanguageIsChinese) {
  struct Case {
    PinyinSearchMode mode;
    const char* language;
    bool on;
  };
  const Case cases[] = {
      {PinyinSearchMode::Enabled, "en-US", true},
      {PinyinSearchMode::Enabled, "", true},
      {PinyinSearchMode::Disabled, "zh-Hans-CN", false},
      {PinyinSearchMode::FollowSystem, "zh-Hans-CN", true},
      {PinyinSearchMode::FollowSystem, "zh-TW", true},
      {PinyinSearchMode::FollowSystem, "zh", true},
      {PinyinSearchMode::FollowSystem, "en-US", false},
      {PinyinSearchMode::FollowSystem, "ja-JP", false},
      {PinyinSearchMode::FollowSystem, "zho-CN", false},  // a three-letter subtag is another language code
      {PinyinSearchMode::FollowSystem, "", false},
      {PinyinSearchMode::FollowSystem, "zh_CN!", false},  // not a language tag
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pinyin_enabled(c.mode, c.language), c.on) << int(c.mode) << " " << c.language;
  }
}

SceneListEntry entry(uint64_t row, std::string name, uint64_t accessed, uint64_t created) {
  SceneListEntry e;
  e.row_id = row;
  e.scene.id = klib::IdV1{row, row};
  e.scene.name = std::move(name);
  e.scene.accessed_at = accessed;
  e.scene.created_at = created;
  return e;
}

// Row order: 1 .. 5.
std::vector<SceneListEntry> library() {
  return {entry(1, "Spiral tower", 30, 10), entry(2, "", 10, 30), entry(3, "Domino run", 20, 20),
          entry(4, "北京", 5, 5), entry(5, "apple", 40, 1)};
}

std::vector<uint64_t> rows_of(const std::vector<SceneHit>& hits) {
  std::vector<uint64_t> rows;
  for (const SceneHit& h : hits) rows.push_back(h.row_id);
  return rows;
}

std::vector<SceneHit> search(std::vector<SceneListEntry> scenes, std::string text, SceneSortMode mode,
                             bool pinyin = false, ViewCtx view_ctx = nullptr) {
  SceneSearchRequest request{std::move(scenes), std::move(view_ctx), nullptr, std::move(text), 1, mode};
  return *run(search_scenes(request, pinyin));
}

TEST(SceneSearch, AnEmptyTextListsEverySceneInTheSortOrder) {
  struct Case {
    SceneSortMode mode;
    std::vector<uint64_t> rows;
  };
  const Case cases[] = {
      {SceneSortMode::Recent, {5, 1, 3, 2, 4}},
      {SceneSortMode::Created, {2, 3, 1, 4, 5}},
      // Bytes: "Domino run" < "Spiral tower" < "Untitled" < "apple" < "北京".
      {SceneSortMode::Title, {3, 1, 2, 5, 4}},
  };
  for (const Case& c : cases) {
    const auto hits = search(library(), "", c.mode);
    EXPECT_EQ(rows_of(hits), c.rows) << int(c.mode);
    for (const SceneHit& h : hits) {
      EXPECT_EQ(h.score, 1.0f);
      EXPECT_TRUE(h.ranges.empty());
    }
  }
  // Equal keys keep the row order.
  EXPECT_EQ(rows_of(search({entry(7, "b", 1, 1), entry(3, "b", 1, 1), entry(9, "a", 1, 1)}, "", SceneSortMode::Title)),
            (std::vector<uint64_t>{9, 7, 3}));
}

// A hit holds its scene as the list does: listing and searching copy no scene.
TEST(SceneSearch, HitsShareTheListsScenes) {
  const LoadedScenes scenes = library();
  for (const char* text : {"", "o"}) {
    const SceneSearchRequest request{scenes, nullptr, nullptr, text};
    const auto hits = *run(search_scenes(request, false));
    ASSERT_FALSE(hits.empty()) << text;
    for (const SceneHit& h : hits) {
      const auto in_list =
          std::find_if(scenes.begin(), scenes.end(), [&](const LoadedScene& e) { return e.row_id == h.row_id; });
      ASSERT_NE(in_list, scenes.end());
      EXPECT_EQ(h.scene, in_list->scene) << text << " row " << h.row_id;
    }
  }
}

TEST(SceneSearch, TitleOrderPlacesUnnamedScenesAsTranslated) {
  auto zh =
      std::make_shared<const kgui::TextLookup>(kgui::TextLookup::build({"zh-Hans"}, {{kgui::toolkit_text_table()}}));
  const ViewCtx ctx = make_view_ctx(ViewGpuContext{}, zh);
  EXPECT_EQ(untitled_name(ctx), "未命名");
  EXPECT_EQ(untitled_name(nullptr), "Untitled");
  // 未 (E6 ..) sorts after 北 (E5 ..): the unnamed scene moves from between "Spiral tower" and "apple" to the end.
  EXPECT_EQ(rows_of(search(library(), "", SceneSortMode::Title, false, ctx)), (std::vector<uint64_t>{3, 1, 5, 4, 2}));
  // And it is searched under that name.
  const auto hits = search(library(), "未命名", SceneSortMode::Recent, false, ctx);
  ASSERT_EQ(rows_of(hits), (std::vector<uint64_t>{2}));
  EXPECT_EQ(hits[0].ranges, (Ranges{{0, 9}}));
}

TEST(SceneSearch, MatchesRankByScoreThenByLastUse) {
  // Rows 1 and 2 score the same; row 2 was used last. Row 3 matches less well.
  const auto hits = search({entry(1, "Domino", 1, 1), entry(2, "Domino", 9, 1), entry(3, "Big domino run", 50, 1),
                            entry(4, "Spiral", 60, 1)},
                           "domino", SceneSortMode::Title);
  EXPECT_EQ(rows_of(hits), (std::vector<uint64_t>{2, 1, 3}));
  EXPECT_EQ(hits[0].score, hits[1].score);
  EXPECT_GT(hits[1].score, hits[2].score);
  EXPECT_EQ(hits[0].ranges, (Ranges{{0, 6}}));
  EXPECT_EQ(hits[2].ranges, (Ranges{{4, 10}}));
  EXPECT_TRUE(search(library(), "zqxv", SceneSortMode::Recent).empty());
}

TEST(SceneSearch, PinyinFindsChineseNamesOnlyWhenOn) {
  struct Case {
    PinyinSearchMode mode;
    const char* language;
    bool found;
  };
  const Case cases[] = {
      {PinyinSearchMode::FollowSystem, "zh-Hans-CN", true},
      {PinyinSearchMode::FollowSystem, "en-US", false},
      {PinyinSearchMode::Enabled, "en-US", true},
      {PinyinSearchMode::Disabled, "zh-Hans-CN", false},
  };
  for (const Case& c : cases) {
    const auto hits = search({entry(1, "Spiral tower", 1, 1), entry(4, "北京", 1, 1)}, "beijing", SceneSortMode::Recent,
                             pinyin_enabled(c.mode, c.language));
    if (c.found) {
      ASSERT_EQ(rows_of(hits), (std::vector<uint64_t>{4})) << c.language;
      EXPECT_EQ(hits[0].ranges, (Ranges{{0, 6}}));
    } else {
      EXPECT_TRUE(hits.empty()) << c.language;
    }
  }
}

// The list as the view searched it before its names were kept prepared: a fresh search that judges name
// after name on one thread, then the hits best first, equal scores most recently used first.
std::vector<SceneHit> judge_each(const std::vector<SceneListEntry>& scenes, const std::string& text, bool pinyin) {
  std::vector<std::unique_ptr<lookup_common::PronunciationProvider>> providers;
  if (pinyin)
    providers.push_back(std::make_unique<lookup_common::ColumnProvider>(lookup_common::ColumnProvider::built_in()));
  lookup_common::PronunciationMappedSearch search(lookup_common::PrepareRequest{}, std::move(providers));
  std::string buffer;
  std::vector<SceneHit> hits;
  if (!add_search_text(search, text, buffer)) return hits;
  lookup_common::PronSearcher searcher(std::move(search));
  for (const SceneListEntry& e : scenes) {
    const float score = run(searcher.judge(display_name(e.scene, "Untitled")));
    if (!(score > 0)) continue;
    SceneHit hit{std::make_shared<const SceneLayout>(e.scene), e.row_id, score, {}};
    for (const lookup_common::ByteRange& r : searcher.highlight().ranges) hit.ranges.emplace_back(r.start, r.end);
    hits.push_back(std::move(hit));
  }
  std::stable_sort(hits.begin(), hits.end(), [](const SceneHit& a, const SceneHit& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.scene->accessed_at > b.scene->accessed_at;
  });
  return hits;
}

struct Found {
  uint64_t row;
  float score;
  Ranges ranges;
  friend bool operator==(const Found&, const Found&) = default;
};

std::vector<Found> found(const std::vector<SceneHit>& hits) {
  std::vector<Found> out;
  for (const SceneHit& h : hits) out.push_back(Found{h.row_id, h.score, h.ranges});
  return out;
}

// Thousands of generated names (Latin, Chinese, kana, capitals, combining accents, a few unnamed, many
// used at the same time) typed into one list, so that the prepared names are kept between keystrokes and
// prepared again when the pinyin setting flips: the same scenes, scores, order and highlights as judging
// each name. The list is long enough to be spread over the workers.
TEST(SceneSearch, KeptNamesGiveTheResultsOfJudgingEachName) {
  const std::vector<std::string> names = lookup_common::testing::make_scene_names(3000, 11, true);
  std::mt19937_64 rng(5);
  std::vector<SceneListEntry> scenes;
  for (size_t i = 0; i < names.size(); ++i) {
    scenes.push_back(entry(i + 1, i % 97 == 0 ? "" : names[i], rng() % 50, 0));
  }
  const auto index = std::make_shared<SceneNameIndex>();
  size_t total = 0;
  for (const bool pinyin : {true, false, true}) {
    for (const char* text : {"s", "sp", "spiral", "Tower 3", "untitled", "bj", "beijing", "changcheng", "长城", "東京",
                             "ドミノ", "café", "zz9"}) {
      const SceneSearchRequest request{scenes, nullptr, nullptr, text, 1, SceneSortMode::Title, index};
      const auto want = judge_each(scenes, text, pinyin);
      EXPECT_EQ(found(*run(search_scenes(request, pinyin))), found(want)) << text << " pinyin " << pinyin;
      total += want.size();
    }
  }
  EXPECT_GT(total, 3000u);  // the texts find scenes, so the comparison compares something
}

// A kept list follows the scenes: a renamed, added or deleted scene and a flipped pinyin setting are
// searched as they are now, not as they were prepared.
TEST(SceneSearch, KeptNamesFollowTheList) {
  const auto index = std::make_shared<SceneNameIndex>();
  auto rows = [&](std::vector<SceneListEntry> scenes, const char* text, bool pinyin) {
    return rows_of(*run(search_scenes(
        SceneSearchRequest{std::move(scenes), nullptr, nullptr, text, 1, SceneSortMode::Recent, index}, pinyin)));
  };
  using Rows = std::vector<uint64_t>;
  std::vector<SceneListEntry> scenes = {entry(1, "Spiral tower", 1, 1), entry(4, "北京", 2, 2)};
  EXPECT_EQ(rows(scenes, "beijing", true), (Rows{4}));
  EXPECT_EQ(rows(scenes, "beijing", false), (Rows{}));
  scenes[0].scene.name = "Beijing loop";
  EXPECT_EQ(rows(scenes, "beijing", false), (Rows{1}));
  EXPECT_EQ(rows(scenes, "spiral", false), (Rows{}));
  scenes.push_back(entry(6, "Spiral", 3, 3));
  EXPECT_EQ(rows(scenes, "spiral", false), (Rows{6}));
  scenes.erase(scenes.begin());
  EXPECT_EQ(rows(scenes, "beijing", true), (Rows{4}));
}

}  // namespace scene_search_test
}  // namespace knockrow::gui
