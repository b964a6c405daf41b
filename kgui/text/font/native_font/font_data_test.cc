/*
 * Exercises font loading from file bytes up to sized FreeType faces, using pinned font files and a
 * temporary directory. The early tests follow one path: a FontSource goes through open_font_data,
 * and the resulting data is parsed by FontItem::from_data. Later ones check what is shared: one
 * mapping per remembered path, one item per face (and per weight for variable faces), and one
 * cached FreeType face behind many sizes. Sharing is checked by comparing pointers, so the objects
 * compared are kept alive meanwhile.
 */
#include "kgui/text/font/native_font/font_data.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "kgui/testing/pinned_font_config.h"

namespace kgui {
namespace {

namespace fs = std::filesystem;
using testing::pinned_font_file;

// Each test gets its own directory and its own empty FontDataCache, so a mapping remembered by one
// test cannot satisfy a lookup in another.
class FontDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern has to be a mutable string and
    // holds the real directory name only after the call.
    std::string pattern = (fs::temp_directory_path() / "kgui-font-data-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Creates missing parent directories first. copy_file throws when the destination exists, so
  // each relative path can be used once per test.
  FontSource copy_to(const fs::path& relative, const std::string& from) {
    fs::create_directories((dir_ / relative).parent_path());
    fs::copy_file(from, dir_ / relative);
    return FontSource::file(dir_ / relative);
  }

  fs::path dir_;
  FontDataCache cache_;
};

// The second case is an ordinary text font with "EMOJI" in its file name and is marked. The third
// is a real emoji font whose directory, not its file name, says "emoji", and is not marked.
TEST_F(FontDataTest, EmojiMarkComesFromTheFileNameOnly) {
  struct Case {
    FontSource source;
    bool emoji;
  };
  const std::string& emoji = pinned_font_file("NotoColorEmoji.ttf");
  Case cases[] = {
      {FontSource::file(emoji), true},
      {copy_to("MyEMOJIfont.ttf", pinned_font_file("DejaVuSans.ttf")), true},
      {copy_to("emoji/x.ttf", emoji), false},
  };
  for (const Case& c : cases) {
    auto data = open_font_data(cache_, c.source, false);
    ASSERT_TRUE(data) << c.source.path;
    EXPECT_EQ((*data)->is_emoji(), c.emoji) << c.source.path;
    auto item = FontItem::from_data(*data, 0, 400);
    ASSERT_TRUE(item);
    EXPECT_EQ((*item)->is_emoji, c.emoji);
  }
}

// Mapping zero bytes is an error in mmap, hence the one mapped byte: the data pointer is non-null
// while the size stays 0. Opening therefore succeeds, and the failure appears only when the bytes
// are parsed.
TEST_F(FontDataTest, EmptyFileMapsOneByteAndIsNoFont) {
  std::ofstream(dir_ / "empty.ttf").close();
  auto data = open_font_data(cache_, FontSource::file(dir_ / "empty.ttf"), true);
  ASSERT_TRUE(data);
  EXPECT_EQ((*data)->bytes().size(), 0u);
  EXPECT_NE((*data)->bytes().data(), nullptr);
  auto item = FontItem::from_data(*data, 0, 400);
  ASSERT_FALSE(item);
  EXPECT_TRUE(item.error().is_invalid_font());
}

TEST_F(FontDataTest, MissingFileGivesTheSystemError) {
  auto data = open_font_data(cache_, FontSource::file(dir_ / "absent.ttf"), true);
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error().os_error, ENOENT);
  // Even with remember set, a failed open leaves no entry behind, so a later call would try the
  // file again.
  EXPECT_TRUE(cache_.map.lock()->empty());
}

TEST_F(FontDataTest, RememberedPathIsMappedOnceWhateverItsSpelling) {
  FontSource source = copy_to("a/DejaVuSans.ttf", pinned_font_file("DejaVuSans.ttf"));
  auto first = open_font_data(cache_, source, true);
  // "a//./DejaVuSans.ttf" has the same components as "a/DejaVuSans.ttf", so the lookup hits the
  // first entry and returns the same object.
  auto second = open_font_data(cache_, FontSource::file(dir_ / "a//./DejaVuSans.ttf"), true);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->get(), second->get());
  // Without remember nothing is entered.
  FontDataCache other;
  auto a = open_font_data(other, source, false);
  auto b = open_font_data(other, source, false);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->get(), b->get());
}

TEST_F(FontDataTest, SharedBytesAreNeverCached) {
  auto owner = std::make_shared<std::vector<uint8_t>>(3, uint8_t{7});
  FontSource source = FontSource::shared({owner, *owner});
  // No file exists at this path, so consulting it would give ENOENT instead of data.
  source.path = dir_ / "x.ttf";  // a path with bytes uses the bytes
  auto data = open_font_data(cache_, source, true);
  ASSERT_TRUE(data);
  EXPECT_EQ((*data)->bytes().data(), owner->data());
  EXPECT_TRUE(cache_.map.lock()->empty());
}

// The CJK collection is static, so its cache key carries weight 0. Asking for face 2 at 400 and
// then at 700 gives equal keys, and the second call returns the item built for 400.
TEST_F(FontDataTest, CollectionFacesShareOneMappingAndKeepTheirFirstWeight) {
  FontItemCache items;
  FaceCaches caches{items, cache_};
  FontSource cjk = FontSource::file(pinned_font_file("NotoSansCJK-Regular.ttc"));
  auto face0 = load_font_face_cached(caches, cjk, 0, 400);
  auto face2 = load_font_face_cached(caches, cjk, 2, 400);
  ASSERT_TRUE(face0 && face2);
  EXPECT_NE(face0->get(), face2->get());
  EXPECT_EQ((*face0)->data.get(), (*face2)->data.get());
  EXPECT_EQ((*face2)->face_index, 2u);
  EXPECT_STREQ((*face2)->font->family_name, "Noto Sans CJK SC");

  auto again = load_font_face_cached(caches, cjk, 2, 700);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), face2->get());
  EXPECT_EQ((*again)->target_weight, 400);
  EXPECT_FALSE((*again)->variable_weight);
}

// With a 'wght' axis the weight is part of the key, so 400 and 700 become two items with separate
// FreeType faces, while the mapped bytes below them are still shared.
TEST_F(FontDataTest, VariableFacesAreKeptPerWeight) {
  FontItemCache items;
  FaceCaches caches{items, cache_};
  FontSource inter = FontSource::file(pinned_font_file("Inter-roman.var.ttf"));
  auto regular = load_font_face_cached(caches, inter, 0, 400);
  auto bold = load_font_face_cached(caches, inter, 0, 700);
  auto regular_again = load_font_face_cached(caches, inter, 0, 400);
  ASSERT_TRUE(regular && bold && regular_again);
  EXPECT_TRUE((*regular)->variable_weight);
  EXPECT_NE(regular->get(), bold->get());
  EXPECT_EQ(regular->get(), regular_again->get());
  EXPECT_EQ((*bold)->target_weight, 700);
  EXPECT_EQ((*regular)->data.get(), (*bold)->data.get());

  // The bold item's glyphs are wider than the regular one's.
  auto advance = [](const FontItem& item) {
    FT_UInt glyph = FT_Get_Char_Index(item.font, 'm');
    FT_Set_Pixel_Sizes(item.font, 0, 64);
    // Without hinting the advance is not rounded to whole pixels, so a small difference in width
    // between the two weights still shows.
    FT_Load_Glyph(item.font, glyph, FT_LOAD_NO_HINTING);
    return item.font->glyph->advance.x;
  };
  EXPECT_GT(advance(**bold), advance(**regular));
}

TEST_F(FontDataTest, UnicodeCharmapsAreCollected) {
  auto data = open_font_data(cache_, FontSource::file(pinned_font_file("NotoColorEmoji.ttf")), false);
  ASSERT_TRUE(data);
  auto item = FontItem::from_data(*data, 0, 400);
  ASSERT_TRUE(item);
  bool has_full_repertoire = false;  // the emoji live above U+FFFF: a format 12 map of platform 3, encoding 10
  for (FT_CharMap cm : (*item)->unicode_charmaps) {
    EXPECT_TRUE(cm->platform_id == 0 || cm->platform_id == 3);
    has_full_repertoire |= cm->platform_id == 3 && cm->encoding_id == 10;
  }
  EXPECT_TRUE(has_full_repertoire);
  auto dejavu =
      FontItem::from_data(*open_font_data(cache_, FontSource::file(pinned_font_file("DejaVuSans.ttf")), false), 0, 400);
  ASSERT_TRUE(dejavu);
  EXPECT_TRUE((*dejavu)->has_kerning);
}

// Both sizes come from one underlying FreeType face, which is distinct from the item's own `font`.
// Asking for a size therefore does not disturb the item's face.
TEST_F(FontDataTest, SizedFontsShareOneCachedFace) {
  auto data = open_font_data(cache_, FontSource::file(pinned_font_file("DejaVuSans.ttf")), true);
  auto item = FontItem::from_data(*data, 0, 400);
  ASSERT_TRUE(item);
  auto small = (*item)->sized_font(12.0);
  auto large = (*item)->sized_font(48.0);
  ASSERT_TRUE(small && large);
  FT_Face face_small, face_large;
  FT_Pos ppem_small, ppem_large;
  {
    // The scope ends this Use before the next begins. Both sizes share one face and one
    // non-recursive mutex, so holding two on the same thread would deadlock. The metrics are read
    // inside the scope because the next Use makes another size active on the face.
    auto use = small->use();
    face_small = use.face();
    ppem_small = use.face()->size->metrics.x_ppem;
  }
  {
    auto use = large->use();
    face_large = use.face();
    ppem_large = use.face()->size->metrics.x_ppem;
  }
  EXPECT_EQ(face_small, face_large);
  EXPECT_NE(face_small, (*item)->font);
  EXPECT_EQ(ppem_small, 12);
  EXPECT_EQ(ppem_large, 48);
}

TEST_F(FontDataTest, SizesAreKeptPerFaceAndNeverDroppedWhileHeld) {
  auto data = open_font_data(cache_, FontSource::file(pinned_font_file("DejaVuSans.ttf")), true);
  auto item = FontItem::from_data(*data, 0, 400);
  ASSERT_TRUE(item);
  // The temporary Use lives to the end of the return expression, so the lock is free again once
  // the pointer is returned. The pointer serves only for identity checks.
  auto size_of = [](const SizedFont& f) { return f.use().face()->size; };
  FT_Size first;
  {
    auto a = (*item)->sized_font(20.0);
    ASSERT_TRUE(a);
    first = size_of(*a);
  }
  auto again = (*item)->sized_font(20.0);
  ASSERT_TRUE(again);
  EXPECT_EQ(size_of(*again), first);  // kept after its last holder went

  // More sizes held at once than the face keeps idle: each still answers at its own size.
  std::vector<SizedFont> held;
  // Twenty sizes, 30 to 49 pixels, are all held at once, so none of them may be evicted.
  for (int px = 30; px < 50; ++px) held.push_back(*(*item)->sized_font(px));
  // The second round matters: it rereads the held sizes after the idle sizes 60 to 79 have passed
  // through the face's cache.
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < held.size(); ++i) {
      EXPECT_EQ(held[i].use().face()->size->metrics.x_ppem, 30 + static_cast<int>(i));
    }
    // Many idle sizes come and go beside them.
    for (int px = 60; px < 80; ++px) EXPECT_EQ((*item)->sized_font(px)->use().face()->size->metrics.x_ppem, px);
  }
  EXPECT_EQ(again->use().face()->size->metrics.x_ppem, 20);
}

}  // namespace
}  // namespace kgui
