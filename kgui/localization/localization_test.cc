/*
 * Tests the path from stored table bytes to shown text: language choice, placeholder filling,
 * merging, refusal of corrupt tables, tag parsing, rebuilding of the app's lookup, and the
 * generator program that writes tables. Most cases read the toolkit's own table, so they depend on
 * its ids and wording. Merging and corruption use small tables that one_language lays out and
 * store compresses.
 */
#include "kgui/localization/localization.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <lz4.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "kgui/app/app_shared.h"
#include "kgui/app/event_loop.h"
#include "kgui/localization/language_tag.h"
#include "kgui/localization/text_table.h"
#include "kgui/testing/fake_app_event_sink.h"

namespace kgui {
namespace {

// Shortens the calls below; without arguments it asks for a text that has no placeholder.
std::string tr(const TextLookup& lookup, uint32_t key, std::vector<std::string> replaces = {}) {
  return Localization::translate(lookup, LcText{key, std::move(replaces)});
}

TextLookup toolkit_lookup(std::vector<std::string> languages) {
  std::span<const uint8_t> tables[] = {toolkit_text_table()};
  return TextLookup::build(std::move(languages), tables);
}

TEST(Localization, FallbackListsChooseTheLanguageOfEachText) {
  struct Case {
    std::vector<std::string> languages;
    uint32_t key;
    std::string expected;
  };
  const Case cases[] = {
      {{"en-US"}, 34, "Some error happend, document will be restored from history."},
      {{"en-US"}, 250, "This action will clear all search history. Are you sure?"},
      {{"en-US"}, 59, "Invalid number"},
      // zh-TW is no table language: its alternatives give zh-Hant, which lacks 59.
      {{"zh-TW", "en-US"}, 37, "內容已複製"},
      {{"zh-TW", "en-US"}, 59, "Invalid number"},
      // A range match picks zh-Hans, and the Chinese alternatives keep it.
      {{"zh-Hans-CN", "en-US"}, 37, "内容已复制"},
      {{"zh-Hans-CN", "en-US"}, 59, "无效的数字"},
      {{"zh", "en-US"}, 37, "内容已复制"},
      {{"zh-HK", "en-US"}, 37, "內容已複製"},
      // en-US has a region en-GB does not match: en-GB contributes nothing.
      {{"en-GB", "en-US"}, 37, "Content copied"},
      {{"de-AT", "en-US"}, 37, "Inhalt kopiert"},
      {{"DE", "en-US"}, 37, "Inhalt kopiert"},
      {{"de", "ja"}, 59, "Localization translate error (key 59): key not found."},
      {{"fr", "de"}, 37, "Contenu copié"},
  };
  // The lookup is built anew for each case, because the language list is fixed when the tables are
  // merged.
  for (const Case& c : cases) {
    EXPECT_EQ(tr(toolkit_lookup(c.languages), c.key), c.expected) << fmt::format("{} {}", c.languages, c.key);
  }
}

TEST(Localization, TranslateFillsArgumentsOrShowsAnErrorText) {
  TextLookup lookup = toolkit_lookup({"en-US"});
  EXPECT_EQ(tr(lookup, 20, {"x", "y"}), "Error: x, reason: y");
  EXPECT_EQ(tr(lookup, 20, {"x"}),
            "Localization translate error (key 20): Unmatched replace count: required: 2, provides: 1");
  // An empty argument still counts as provided, so the one placeholder is filled with nothing.
  EXPECT_EQ(tr(lookup, 0, {""}), "Error: ");
  EXPECT_EQ(tr(lookup, 29, {"12 MB"}), "Rearranged, reclaimed: 12 MB");
  // A text without placeholders is a single piece, hence required: 0.
  EXPECT_EQ(tr(lookup, 3, {"extra"}),
            "Localization translate error (key 3): Unmatched replace count: required: 0, provides: 1");
  // A text with no piece can never be filled: its required count shows 0, not a wrapped number.
  EXPECT_EQ(tr(lookup, 43), "Localization translate error (key 43): Unmatched replace count: required: 0, provides: 0");
  EXPECT_EQ(tr(lookup, 4000000000u), "Localization translate error (key 4000000000): key not found.");
  EXPECT_EQ(tr(toolkit_lookup({"ar"}), 20, {"x", "y"}), "خطأ: x، السبب: y");
}

TEST(Localization, EveryLanguageHasEnUsTextsWithTheirPieceCounts) {
  auto table = TextTable::decode(toolkit_text_table());
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(table->tags, (std::vector<std::string>{"ja", "de", "ru", "pt", "it", "zh-Hans", "fr", "hi", "ko", "vi",
                                                   "id", "en-US", "th", "es", "ar", "zh-Hant"}));
  // Maps each id of a language to its piece count, so that languages can be compared whatever
  // order they store their ids in.
  auto counts = [&](size_t lang) {
    std::map<uint32_t, uint32_t> out;
    const LcTplLangData& d = table->languages[lang];
    for (size_t j = 0; j < d.ids.size(); ++j) out[d.ids[j]] = d.piece_counts[j];
    return out;
  };
  // 11 is the position of en-US in the tag list checked above.
  std::map<uint32_t, uint32_t> reference = counts(11);
  ASSERT_EQ(reference.size(), 62u);
  EXPECT_EQ(reference.begin()->first, 0u);
  EXPECT_EQ(reference.rbegin()->first, 250u);
  EXPECT_EQ(reference[43], 0u);
  EXPECT_EQ(reference[20], 3u);
  for (size_t lang = 0; lang < table->tags.size(); ++lang) {
    std::map<uint32_t, uint32_t> expected = reference;
    // Text 59 exists in en-US and zh-Hans alone, which is why the fallback cases use it to show a
    // text missing from the chosen language.
    if (table->tags[lang] != "en-US" && table->tags[lang] != "zh-Hans") expected.erase(59);
    EXPECT_EQ(counts(lang), expected) << table->tags[lang];
  }
  // Each language's texts are its own: no language but en-US shows the en-US text of "Content copied".
  for (const std::string& tag : table->tags) {
    if (tag == "en-US") continue;
    // The list holds this one language, so a missing text could not be hidden by falling back to
    // another.
    EXPECT_NE(tr(toolkit_lookup({tag}), 37), "Content copied") << tag;
  }
}

// A stored table over hand-made decompressed bytes, so that the framing can be broken on purpose.
std::vector<uint8_t> store(const std::string& plain, int32_t size_delta = 0) {
  // A stored table is the decompressed size in four little-endian bytes, then one LZ4 block. The
  // bound is the worst case for compression, so the output always fits before it is cut to length.
  std::vector<uint8_t> out(4 + LZ4_compressBound(static_cast<int>(plain.size())));
  // A non-zero size_delta makes the size field disagree with what the block really holds.
  uint32_t size = static_cast<uint32_t>(plain.size() + size_delta);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(size >> (8 * i));
  int n = LZ4_compress_default(plain.data(), reinterpret_cast<char*>(out.data() + 4), static_cast<int>(plain.size()),
                               static_cast<int>(out.size() - 4));
  out.resize(4 + n);
  return out;
}

// The low `bytes` bytes of a number, lowest first: le(5, 4) is 05 00 00 00.
std::string le(uint64_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}

// One language "en-US" with the texts {id: pieces} given by their lengths into `blob`.
std::string one_language(const std::string& blob, std::vector<uint32_t> lens, std::vector<uint32_t> ids,
                         std::vector<uint32_t> counts) {
  auto u32s = [](const std::vector<uint32_t>& v) {
    std::string s = le(v.size(), 8);
    for (uint32_t x : v) s += le(x, 4);
    return s;
  };
  // Blob, tag and lists are each preceded by an eight-byte length or count, while the numbers
  // inside the lists take four bytes.
  return le(blob.size(), 8) + blob + le(1, 8) + le(5, 8) + "en-US" + le(0, 4) + u32s(lens) + u32s(ids) + u32s(counts);
}

TEST(Localization, TablesMergeOnceAndEarlierTablesWin) {
  // Text 37 takes the one piece of 7 bytes. Text 300 takes the two empty pieces, so it has one
  // placeholder and shows just its argument.
  std::vector<uint8_t> game = store(one_language("Play 37", {7, 0, 0}, {37, 300}, {1, 2}));
  // The same table stands first and last; both spans have the same address, so the second is
  // skipped and two tables are counted.
  std::span<const uint8_t> tables[] = {game, toolkit_text_table(), game};
  TextLookup lookup = TextLookup::build({"en-US"}, tables);
  EXPECT_EQ(lookup.loaded_tables.size(), 2u);
  EXPECT_EQ(tr(lookup, 37), "Play 37");
  EXPECT_EQ(tr(lookup, 300, {"a"}), "a");
  // The first table lacks 38, so the toolkit's text comes through.
  EXPECT_EQ(tr(lookup, 38), "Delete");
  // Texts are read up to the shorter of the id and piece-count lists.
  std::vector<uint8_t> short_counts = store(one_language("ab", {1, 1}, {1, 2}, {1}));
  std::span<const uint8_t> one[] = {short_counts};
  TextLookup partial = TextLookup::build({"en-US"}, one);
  EXPECT_EQ(tr(partial, 1), "a");
  EXPECT_EQ(tr(partial, 2), "Localization translate error (key 2): key not found.");
}

TEST(LocalizationDeathTest, CorruptTablesStopTheProgram) {
  // Two texts of one byte each, valid as it stands; the cases below break it, or a variant of it,
  // in one place.
  const std::string good = one_language("ab", {1, 1}, {1, 2}, {1, 1});
  struct Case {
    std::vector<uint8_t> stored;
    const char* message;
  };
  std::vector<uint8_t> cut = store(good);
  // The size field still promises the full length, but the block ends too early to be
  // decompressed.
  cut.resize(cut.size() - 3);
  // The rows follow the order of the checks: size field, decompression, table layout, then
  // merging. In the last two, a piece wants 5 bytes where 1 is left of "ab", and the second text
  // wants a piece when the one length is already used.
  const Case cases[] = {
      {{1, 0, 0}, "shorter than its size field"},
      {store(good, 1), "decompressed to"},
      {cut, "malformed LZ4 block"},
      {store(good.substr(0, good.size() - 2)), "malformed text table language 0"},
      {store(one_language("ab", {1, 5}, {1, 2}, {1, 1})), "outside the text blob"},
      {store(one_language("ab", {1}, {1, 2}, {1, 1})), "outside the piece lengths"},
  };
  for (const Case& c : cases) {
    std::span<const uint8_t> tables[] = {c.stored};
    // The program ends inside the statement, so it runs in a child process whose error output is
    // matched against the pattern.
    EXPECT_DEATH(TextLookup::build({"en-US"}, tables),
                 std::string("called `Result::unwrap\\(\\)` on an `Err` value: .*") + c.message);
  }
}

TEST(LanguageTag, ParsesAndMatchesAsARange) {
  auto parse = [](const char* t) { return LanguageTag::parse(t); };
  auto tag = parse("ZH-hans-cn");
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->language, "zh");
  EXPECT_EQ(tag->script, "Hans");
  EXPECT_EQ(tag->region, "CN");
  // Every kind of subtag in order: "yue" extends the language, "1996" is a variant because it
  // starts with a digit, "u" opens an extension and "x" the private-use part.
  auto full = parse("zh-yue-Hant-HK-1996-u-co-pinyin-x-mine");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->extlangs, std::vector<std::string>{"yue"});
  EXPECT_EQ(full->variants, std::vector<std::string>{"1996"});
  EXPECT_EQ(parse("es-419")->region, "419");
  // In turn: no subtag, too short a language, three misplaced hyphens, an underscore, a
  // four-letter language, ten letters in one subtag, and an extension and a private-use part with
  // nothing after them.
  for (const char* bad : {"", "e", "en-", "-en", "en--US", "en_US", "abcd", "toolongtag", "en-u", "en-US-x"}) {
    EXPECT_FALSE(parse(bad)) << bad;
  }
  struct Case {
    const char* range;
    const char* tag;
    bool matches;
  };
  // A part that the range lacks is skipped even in the middle, so "zh-HK" matches "zh-Hant-HK". A
  // part that only the range has prevents a match, as with "en-US" and "en".
  const Case cases[] = {
      {"zh-Hans", "zh-Hans-CN", true}, {"zh", "zh-TW", true},         {"zh-Hans", "zh-TW", false},
      {"en-US", "en-GB", false},       {"en-US", "en", false},        {"de", "de-CH-1996", true},
      {"de-1996", "de-CH-1996", true}, {"de-1901", "de-1996", false}, {"zh-HK", "zh-Hant-HK", true},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.range)->matches(*parse(c.tag)), c.matches) << c.range << " " << c.tag;
}

TEST(LookupRebuild, InstallsTheLookupAndAnnouncesIt) {
  AppShared app("de", nullptr, nullptr);
  // Until the first rebuild the app holds a default lookup, whose list is en-US whatever language
  // the app was made with.
  EXPECT_EQ(app.state.lock()->text_lookup->languages, std::vector<std::string>{"en-US"});
  set_languages(app);  // no event sink: nothing is posted
  // Made after set_languages, so the single event checked below belongs to register_translations.
  testing::FakeAppEventSink sink;
  register_translations(app, toolkit_text_table());
  auto lookup = app.state.lock()->text_lookup;
  EXPECT_EQ(tr(*lookup, 37), "Inhalt kopiert");
  EXPECT_EQ(sink.tags(), std::vector<uint8_t>{app_event_tag<ev::LanguageChanged>});
}

TEST(LookupRebuild, RacingRebuildsInstallOnlyTheNewest) {
  AppShared app("en-US", nullptr, nullptr);
  // Added directly to the state, which leaves the rebuilds to the workers.
  app.state.lock()->text_tables.push_back(toolkit_text_table());
  const std::vector<std::string> lists[] = {{"ja"}, {"de"}, {"fr"}, {"ko"}};
  std::atomic<int> next{0};
  auto worker = [&] {
    // The shared counter gives each number from 0 to 39 to one worker; a worker stops at the first
    // number past that.
    for (int i; (i = next.fetch_add(1)) < 40;) {
      // The list is set and the rebuild requested under separate locks, so another worker can
      // change the list in between and builds can finish out of order.
      app.state.lock()->languages = lists[i % 4];
      request_lookup_rebuild(app);
      // Whatever is installed now was built from the newest list some request copied.
    }
  };
  std::thread a(worker), b(worker), c(worker);
  a.join();
  b.join();
  c.join();
  auto s = app.state.lock();
  // Compared after the joins, when no request is running. A slow build from an older list that
  // replaced a newer one would leave the two different.
  EXPECT_EQ(s->text_lookup->languages, s->languages);
}

TEST(TextTableGenerator, BuildsTheFormatAndRefusesPieceCountsUnlikeEnUs) {
  // The process id keeps test runs at the same time out of each other's folder.
  auto dir = std::filesystem::temp_directory_path() / fmt::format("gen_text_table_{}", getpid());
  std::filesystem::create_directories(dir);
  auto write = [&](const char* name, const char* text) { std::ofstream(dir / name) << text; };
  // Each line is an id and its text; the bare 2 is a text with no piece, which is not the same as
  // a missing id.
  write("en-US.txt", "# reference\n1 Hello, {}!\n2\n5 Plain\n");
  write("de.txt", "1 Hallo, {}!\n2\n");
  auto out = dir / "table.bin";
  // Runs the generator as a separate program and returns its status; the languages are stored in
  // the order given here.
  auto run = [&](const std::string& langs) {
    return std::system(
        fmt::format("{} {} {} {} 2>/dev/null", GEN_TEXT_TABLE, out.string(), dir.string(), langs).c_str());
  };
  ASSERT_EQ(run("de en-US"), 0);
  std::ifstream in(out, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  auto table = TextTable::decode(bytes);
  ASSERT_TRUE(table) << table.error();
  // The German texts take 7 + 1 = 8 bytes, so the en-US ones start at offset 8. German has no text
  // 5, which is allowed.
  EXPECT_EQ(table->blob, "Hallo, !Hello, !Plain");
  EXPECT_EQ(table->tags, (std::vector<std::string>{"de", "en-US"}));
  EXPECT_EQ(table->languages[1].offset, 8u);
  EXPECT_EQ(table->languages[1].piece_lens, (std::vector<uint32_t>{7, 1, 5}));
  EXPECT_EQ(table->languages[1].ids, (std::vector<uint32_t>{1, 2, 5}));
  // The three lengths are shared out by these counts: 7 and 1 to text 1, none to text 2, and 5 to
  // text 5.
  EXPECT_EQ(table->languages[1].piece_counts, (std::vector<uint32_t>{2, 0, 1}));
  std::span<const uint8_t> tables[] = {bytes};
  EXPECT_EQ(tr(TextLookup::build({"de", "en-US"}, tables), 1, {"Welt"}), "Hallo, Welt!");

  // In turn: a placeholder missing, words for a text that is empty in en-US, an id en-US does not
  // have, and ids out of ascending order.
  for (const char* bad : {"1 Hallo\n", "1 Hallo, {}!\n2 x\n", "7 Neu\n", "2\n1 Hallo, {}!\n"}) {
    write("de.txt", bad);
    EXPECT_NE(run("de en-US"), 0) << bad;
  }
  // Puts a valid German file back, so that the missing en-US is the one reason left for refusal.
  write("de.txt", "1 Hallo, {}!\n");
  EXPECT_NE(run("de"), 0);  // no reference language
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kgui
