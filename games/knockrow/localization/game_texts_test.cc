/*
 * Builds lookups from the embedded table and checks the translated strings, the fallbacks and the
 * table's structure. The first two tests go through `text_in`, which expands a locale into its
 * chain of fallback languages before it translates. The last one decodes the table and then looks
 * up one stored tag at a time, without fallbacks, so that a text lacking in one language cannot be
 * covered by another.
 */
#include "games/knockrow/localization/game_texts.h"

#include <gtest/gtest.h>

#include <string>

#include "kgui/app/app_shared.h"
#include "kgui/localization/localization.h"
#include "kgui/localization/text_table.h"

namespace knockrow {
namespace {

std::string text_in(const std::string& language, kgui::LcText text) {
  kgui::TextLookup lookup = kgui::TextLookup::build(kgui::language_fallbacks(language), {{game_text_table()}});
  return kgui::Localization::translate(lookup, text);
}

TEST(GameTexts, SampleTextsReadInEachLanguage) {
  struct Case {
    uint32_t id;
    std::vector<std::string> values;
    std::string en, ja, hans, hant;
  };
  const Case cases[] = {
      {258, {}, "Scene Name", "シーン名", "场景名称", "場景名稱"},
      {260,
       {},
       "Marked balls launch in play mode via \"Fire\"; the triangle shows the roll direction.",
       "マークしたボールは再生モードの「発火」で発射されます。三角形が転がる方向を示します。",
       "标记的小球会在播放模式按「触发」推出；三角形表示它往哪个方向滚。",
       "標記的小球會在播放模式按「觸發」推出；三角形表示它往哪個方向滾。"},
      {262, {}, "Knockrow", "Knockrow", "Knockrow", "Knockrow"},
      {287,
       {"disk full"},
       "Load scenes failed: disk full",
       "シーンの読み込みに失敗しました: disk full",
       "加载场景失败: disk full",
       "加載場景失敗: disk full"},
      {331, {"x.org"}, "Website: x.org", "ウェブサイト: x.org", "官网：x.org", "官網：x.org"},
      {333, {"2026"}, "Copyright: 2026", "著作権: 2026", "版权：2026", "版權：2026"},
  };
  // The ja-JP, zh-Hans-CN and zh-Hant-TW locales carry a region that the table's tags lack, so a
  // match also shows that the fallbacks reach the stored tag and do not stop at English.
  for (const Case& c : cases) {
    kgui::LcText text{c.id, c.values};
    EXPECT_EQ(text_in("en-US", text), c.en) << c.id;
    EXPECT_EQ(text_in("ja-JP", text), c.ja) << c.id;
    EXPECT_EQ(text_in("zh-Hans-CN", text), c.hans) << c.id;
    EXPECT_EQ(text_in("zh-Hant-TW", text), c.hant) << c.id;
  }
}

// A language the table lacks reads en-US; an id the table lacks takes the missing-key path.
TEST(GameTexts, OtherLocalesReadEnglishAndAbsentIdsTheMissingKeyText) {
  EXPECT_EQ(text_in("de-DE", {258, {}}), "Scene Name");
  EXPECT_EQ(text_in("fr", {332, {}}), "About");
  // 323 is the hole inside the id range; 257 and 334 lie just outside its two ends.
  EXPECT_EQ(text_in("en-US", {323, {}}), "Localization translate error (key 323): key not found.");
  EXPECT_EQ(text_in("en-US", {257, {}}), "Localization translate error (key 257): key not found.");
  EXPECT_EQ(text_in("en-US", {334, {}}), "Localization translate error (key 334): key not found.");
}

// The stored table: four languages in the order the toolkit's service reads them, ids 258-333 without 323, 302
// the empty text (no piece), and the texts that take a value split into two pieces with an empty second one.
TEST(GameTexts, StoredTableHoldsEveryIdInEveryLanguage) {
  std::expected<kgui::TextTable, std::string> table = kgui::TextTable::decode(game_text_table());
  ASSERT_TRUE(table) << table.error();
  ASSERT_EQ(table->tags, (std::vector<std::string>{"ja", "zh-Hans", "en-US", "zh-Hant"}));
  for (size_t l = 0; l < table->tags.size(); ++l) {
    kgui::TextLookup lookup = kgui::TextLookup::build({table->tags[l]}, {{game_text_table()}});
    // 258 to 333 are 76 ids; without 323 they are 75.
    EXPECT_EQ(lookup.by_id.size(), 75u) << table->tags[l];
    for (uint32_t id = 258; id <= 333; ++id) {
      auto it = lookup.by_id.find(id);
      if (id == 323) {
        EXPECT_EQ(it, lookup.by_id.end());
        continue;
      }
      ASSERT_NE(it, lookup.by_id.end()) << table->tags[l] << " " << id;
      uint32_t pieces = id == 302 ? 0 : (id == 287 || id == 330 || id == 331 || id == 333) ? 2 : 1;
      EXPECT_EQ(it->second.piece_count, pieces) << table->tags[l] << " " << id;
      if (pieces == 2) {
        // A text's pieces lie side by side from `first_piece`, so + 1 is the piece after the
        // value; its length 0 means that the text ends with the value.
        EXPECT_EQ(lookup.piece_lens[it->second.first_piece + 1], 0u) << id;
      }
    }
  }
}

}  // namespace
}  // namespace knockrow
