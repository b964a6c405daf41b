/*
 * Shapes short strings over the pinned fonts and checks how the text is cut into groups and which
 * face each group gets. The registry's count of fallback attempts is compared before and after a
 * call, which tells a real search from a remembered answer. One test builds a style table by hand
 * to check the order of its priority lists, and the last one holds the loader thread to watch how
 * a grapheme without a face is queued.
 */
#include "kgui/text/font/native_font/missing_glyph.h"

#include <condition_variable>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "kgui/testing/fake_app_event_sink.h"
#include "kgui/testing/kept_font_registry.h"
#include "kgui/testing/pinned_font_config.h"
#include "kgui/text/font/native_font/shape_text.h"
#include "kgui/text/font/native_font/style_priority_list/style_priority_list.h"

namespace kgui::missing_glyph_test {
namespace {

FontRegistry& new_registry() { return testing::kept_font_registry(testing::pinned_font_config()); }

// Gives every byte the same bidi level: 0 is left to right, 1 right to left. The registry lock is
// held for the whole shaping and released on return, so callers can lock the registry again
// afterwards.
TextShapedRes shape(FontRegistry& registry, std::string_view text, uint8_t level = 0, FontProperties props = {},
                    size_t frame_limit = kMaxShapeFrames) {
  TextShapedRes res;
  auto data = registry.lock();
  std::vector<uint8_t> levels(text.size(), level);
  shape_text_with_fallback(res, registry, *data, props, text, levels, 16.0f, frame_limit);
  return res;
}

std::string file_of(const TextShapedGroup& g) {
  if (!g.font) return "";
  // std::get throws if the font data is not a mapped file.
  return std::get<FontData::Mmap>(g.font->data->form()).path.filename().string();
}

uint64_t attempts(FontRegistry& registry) { return registry.lock()->fallback_attempts; }

TEST(MissingGlyphTest, IdeographsFindTheirFaceAndShareOneSegment) {
  FontRegistry& registry = new_registry();
  // Each ideograph takes three bytes, so the middle group starts at 2 and is 6 long. The literal
  // is split because "c" is a hex digit and would otherwise be read as part of the escape.
  TextShapedRes res = shape(registry,
                            "ab\xE4\xB8\xAD\xE6\x96\x87"
                            "c");
  ASSERT_EQ(res.groups.size(), 3u);
  EXPECT_EQ(res.groups[1].cluster, 2u);
  EXPECT_EQ(res.groups[1].str_len, 6u);
  EXPECT_EQ(file_of(res.groups[1]), "NotoSansCJK-Regular.ttc");
  EXPECT_EQ(res.groups[1].pos_list.size(), 2u);
  EXPECT_EQ(res.groups[2].font, res.groups[0].font);  // "c" goes back to the primary font
  {
    // The block ends the lock before shape() below takes it again.
    auto data = registry.lock();
    ScriptClass han{false, 17 /* USCRIPT_HAN */};
    ASSERT_TRUE(data->style_table.classes.contains(han));
  }
  // At the frame limit the search is not made.
  uint64_t before = attempts(registry);
  // With a limit of 1 the text's own frame uses up the allowance, so no fallback frame can follow.
  TextShapedRes deep = shape(registry,
                             "ab\xE4\xB8\xAD\xE6\x96\x87"
                             "c",
                             0, {}, 1);
  ASSERT_EQ(deep.groups.size(), 3u);
  EXPECT_EQ(deep.groups[1].font, nullptr);
  // A group without a font carries the character's code point in place of a glyph id.
  EXPECT_EQ(deep.groups[1].pos_list[0].first.codepoint, 0x4E2Du);
  EXPECT_EQ(attempts(registry), before);
}

TEST(MissingGlyphTest, EmojiAndZwjSequences) {
  FontRegistry& registry = new_registry();
  const std::string grin = "\xF0\x9F\x98\x80";
  // Without this call the first measurement would include the search among system faces, and the
  // two counts could not be compared.
  shape(registry, grin);  // files the emoji face
  uint64_t a0 = attempts(registry);
  shape(registry, grin + " x");
  uint64_t once = attempts(registry) - a0;
  uint64_t a1 = attempts(registry);
  TextShapedRes twice = shape(registry, grin + " x" + grin);
  // The second emoji is found among the fonts remembered for this call, so it adds no attempt.
  EXPECT_EQ(attempts(registry) - a1, once);  // the second one is a lookup
  ASSERT_EQ(twice.groups.size(), 3u);
  EXPECT_EQ(twice.groups[2].font, twice.groups[0].font);
  EXPECT_TRUE(twice.groups[0].meta.colored);

  const std::string family =
      "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // man ZWJ woman ZWJ girl
  TextShapedRes zwj = shape(registry, "a" + family);
  ASSERT_EQ(zwj.groups.size(), 2u);
  EXPECT_EQ(file_of(zwj.groups[1]), "NotoColorEmoji.ttf");
  // Three emoji of 4 bytes and two joiners of 3 make 18 bytes, drawn as a single glyph.
  EXPECT_EQ(zwj.groups[1].str_len, family.size());
  EXPECT_EQ(zwj.groups[1].pos_list.size(), 1u);
}

TEST(MissingGlyphTest, RightToLeftGroupWalksFromItsLogicalEnd) {
  FontRegistry& registry = new_registry();
  // Hebrew, then an Arabic letter the Hebrew face lacks, all right to left.
  const std::string text = "\xD7\xA9\xD7\x9C\xD8\xB3";
  TextShapedRes res = shape(registry, text, 1, {{FontFamilyKind::Name, "Noto Sans Hebrew"}});
  EXPECT_TRUE(res.rtl);
  ASSERT_EQ(res.groups.size(), 2u);
  // Groups come in visual order. The Arabic letter fills bytes 4 to 6, the end of the text, so
  // right to left it stands leftmost and comes first.
  EXPECT_EQ(res.groups[0].cluster, 4u);  // leftmost: the logical end
  EXPECT_TRUE(res.groups[0].reversed);
  ASSERT_NE(res.groups[0].font, nullptr);
  EXPECT_NE(file_of(res.groups[0]), "NotoSansHebrew-Regular.ttf");
  EXPECT_EQ(res.groups[0].pos_list.size(), 1u);
  EXPECT_EQ(res.groups[1].cluster, 0u);
}

TEST(MissingGlyphTest, StylePriorityLists) {
  FontDataCache cache;
  auto item = [&](const char* file) {
    auto data = open_font_data(cache, FontSource::file(testing::pinned_font_file(file)), true);
    return *FontItem::from_data(std::move(*data), 0, 400);
  };
  auto f400 = item("NotoSans-Regular.ttf"), f700a = item("NotoSans-Bold.ttf"), f600 = item("DejaVuSans.ttf"),
       f800 = item("DejaVuSans-Bold.ttf"), f700b = item("DejaVuSerif.ttf"), fi = item("NotoSans-Italic.ttf");
  StyleTable table;
  ScriptClass latin{false, 25};
  // The weight that counts is the filed index, not the file's: all items are built at 400, yet the
  // one filed at index 6 is listed as a 700.
  for (auto [font, weight_index] : {std::pair{f400, 3}, {f700a, 6}, {f600, 5}, {f800, 7}, {f700b, 6}}) {
    table.insert_font(false, 25, font, 0, static_cast<uint8_t>(weight_index));
  }
  table.insert_font(false, 25, fi, 1, 6);
  using List = std::vector<std::shared_ptr<FontItem>>;
  // Uncovered, the list holds only faces of the exact weight, in the order they were filed.
  EXPECT_EQ(style_priority_list(table, latin, 0, 700, false), (List{f700a, f700b}));
  // Covered, the other weights follow by distance from 700: 600 and 800 are 100 away, 400 is 300
  // away. The face of the other style comes last.
  EXPECT_EQ(style_priority_list(table, latin, 0, 700, true), (List{f700a, f700b, f600, f800, f400, fi}));
  // The only face of style 1 is filed at 700, so an exact search for 400 finds nothing.
  EXPECT_EQ(style_priority_list(table, latin, 1, 400, false), List{});
  EXPECT_EQ(style_priority_list(table, ScriptClass{true, kNoScript}, 0, 700, true), List{});
}

// The loader is held before it takes requests, so that both calls queue while it is started but idle.
TEST(MissingGlyphTest, UncoveredGraphemeIsQueuedOnce) {
  testing::FakeAppEventSink sink;
  FontRegistry& registry = new_registry();
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  int started = 0, batches = 0, ended = 0;
  registry.set_loader_hooks({
      [&] {
        // The wait gives mu up while the loader stands still, so the test can take it to set
        // release.
        std::unique_lock lock(mu);
        ++started;
        cv.wait(lock, [&] { return release; });
      },
      [&] {
        std::lock_guard lock(mu);
        ++batches;
      },
      [&] {
        std::lock_guard lock(mu);
        ++ended;
        cv.notify_all();
      },
  });
  const std::string unassigned = "\xCD\xB8";  // U+0378
  TextShapedRes first = shape(registry, "a" + unassigned);
  // The same grapheme with the same properties makes an equal request, so the started loader has
  // one batch to take.
  TextShapedRes second = shape(registry, "b" + unassigned);
  for (const TextShapedRes* res : {&first, &second}) {
    ASSERT_EQ(res->groups.size(), 2u);
    EXPECT_EQ(res->groups[1].font, nullptr);
    EXPECT_EQ(res->groups[1].pos_list[0].first.codepoint, 0x378u);
  }
  {
    std::unique_lock lock(mu);
    release = true;
    cv.notify_all();
    // The hooks refer to locals of this test, so it must not return before the run has ended. The
    // counts below are read under the same lock.
    cv.wait(lock, [&] { return ended == 1; });
    EXPECT_EQ(started, 1);
    EXPECT_EQ(batches, 1);
  }
  EXPECT_TRUE(registry.lock()->processed_texts.contains(unassigned));
  // Searched in vain: later calls skip the search.
  uint64_t before = attempts(registry);
  shape(registry, "c" + unassigned);
  // The text is now among those searched in vain, so it goes out without a font before any face is
  // shaped.
  EXPECT_EQ(attempts(registry), before);
}

}  // namespace
}  // namespace kgui::missing_glyph_test
