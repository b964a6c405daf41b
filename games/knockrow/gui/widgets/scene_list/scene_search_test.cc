#include "games/knockrow/gui/widgets/scene_list/scene_search.h"

#include <gtest/gtest.h>

#include "kdb/testing/test_db.h"
#include "kgui/app/event_loop.h"

namespace knockrow::gui {
namespace {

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
  return run(search_scenes(request, pinyin));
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

TEST(SceneSearch, TitleOrderPlacesUnnamedScenesAsTranslated) {
  auto zh = std::make_shared<const kgui::TextLookup>(kgui::TextLookup::build({"zh-Hans"}, {{kgui::toolkit_text_table()}}));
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
    const auto hits = search({entry(1, "Spiral tower", 1, 1), entry(4, "北京", 1, 1)}, "beijing",
                             SceneSortMode::Recent, pinyin_enabled(c.mode, c.language));
    if (c.found) {
      ASSERT_EQ(rows_of(hits), (std::vector<uint64_t>{4})) << c.language;
      EXPECT_EQ(hits[0].ranges, (Ranges{{0, 6}}));
    } else {
      EXPECT_TRUE(hits.empty()) << c.language;
    }
  }
}

}  // namespace
}  // namespace knockrow::gui
