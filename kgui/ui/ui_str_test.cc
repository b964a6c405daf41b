/*
 * Checks that literal text is borrowed and localised text owned, that ids are recycled in stack
 * order, and that selection trees flatten in document order. The id table is shared by the whole
 * process, so each id test empties it first and can then expect exact numbers.
 */
#include "kgui/ui/ui_str.h"

#include <gtest/gtest.h>

namespace kgui {
namespace {

TEST(UiStr, LiteralVariantsBorrowAndLocalisedOnesTranslate) {
  auto lookup = std::make_shared<TextLookup>();
  // The two pieces surround one placeholder, so the replacement "3" gives "Delete 3 scenes?".
  lookup->insert(7, {"Delete ", " scenes?"});
  UiContextMeta meta;
  meta.text_lookup = lookup;
  const std::string owned = "owned";
  struct Case {
    UiStr text;
    std::string expected;
    bool owned;
  };
  // The last two cases show that a missing key or a wrong number of replacements yields an owned
  // error text, not a failure.
  const Case cases[] = {
      {UiStr(std::string("string")), "string", false},
      {UiStr(KString{"kstring"}), "kstring", false},
      {UiStr(CompactString{"a compact string longer than 24 bytes"}), "a compact string longer than 24 bytes", false},
      {UiStr(std::make_shared<const CompactString>(CompactString{"shared"})), "shared", false},
      {UiStr("static"), "static", false},
      {UiStr(LcText{7, {"3"}}), "Delete 3 scenes?", true},
      {UiStr(LcText{8, {}}), "Localization translate error (key 8): key not found.", true},
      {UiStr(LcText{7, {}}), "Localization translate error (key 7): Unmatched replace count: required: 1, provides: 0",
       true},
  };
  for (const Case& c : cases) {
    ResolvedStr r = c.text.resolve(meta);
    EXPECT_EQ(r.text(), c.expected);
    EXPECT_EQ(r.is_owned(), c.owned) << c.expected;
  }
  // A borrowed text points into the value itself.
  UiStr s(std::string("in place"));
  // Equal data pointers prove that no copy was made; equal text alone would not.
  EXPECT_EQ(s.resolve(meta).text().data(), std::get<std::string>(s.v).data());
  EXPECT_EQ(UiStr(LcText{7, {"3"}}).debug(), "LcText { key: 7, replaces: [\"3\"] }");
}

TEST(RefedId, FreedIdsComeBackMostRecentFirst) {
  RefedId::init_table();
  uint32_t a = RefedId::create();
  uint32_t b = RefedId::create();
  uint32_t c = RefedId::create();
  EXPECT_EQ((std::vector<uint32_t>{a, b, c}), (std::vector<uint32_t>{0, 1, 2}));
  RefedId::drop(b);
  EXPECT_EQ(RefedId::create(), b);
  RefedId::drop(a);
  RefedId::drop(c);
  // `c` was dropped last and so comes back first, then `a`. With the free list empty, the next id
  // is a new one, 3.
  EXPECT_EQ(RefedId::create(), c);
  EXPECT_EQ(RefedId::create(), a);
  EXPECT_EQ(RefedId::create(), 3u);
  RefedId::init_table();
  EXPECT_EQ(RefedId::create(), 0u);
}

#ifdef NDEBUG
TEST(RefedId, DroppingAFreeIdLeavesTheTableUnchanged) {
  RefedId::init_table();
  uint32_t a = RefedId::create();
  RefedId::drop(a);
  RefedId::drop(a);  // once too often: ignored, so `a` is not handed out twice
  EXPECT_EQ(RefedId::create(), a);
  // A second entry for `a` in the free list would have returned 0 here instead of the new id 1.
  EXPECT_EQ(RefedId::create(), 1u);
}
#else
TEST(RefedIdDeathTest, DroppingAFreeIdIsCaughtInDebugBuilds) {
  RefedId::init_table();
  uint32_t a = RefedId::create();
  RefedId::drop(a);
  EXPECT_DEATH(RefedId::drop(a), "RefedId dropped more often than created");
}
#endif

TEST(RefedIdDeathTest, UnknownIdStopsTheProgram) {
  // The emptied table has length 0, so any id is out of bounds.
  RefedId::init_table();
  EXPECT_DEATH(RefedId::drop(5), "the len is 0 but the index is 5");
}

TEST(SelectionText, FlattensParagraphsWithTheirSeparators) {
  auto text = [](const char* t) { return SelectionText{2, CompactString{t}, {}}; };
  SelectionText para1{3, {}, {text("one"), SelectionText{4}, text("two")}};
  SelectionText doc{
      3, {}, {para1, SelectionText{1}, SelectionText{3, {}, {text("three")}}, SelectionText{5}, SelectionText{0}}};
  // The existing prefix must survive, since the text is appended.
  std::string out = "> ";
  SelectionText::append_plain(doc, out);
  EXPECT_EQ(out, "> one two\nthree\n");
}

}  // namespace
}  // namespace kgui
