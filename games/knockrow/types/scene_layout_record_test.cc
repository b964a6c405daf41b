/*
 * Pins the byte form of a scene record from three sides: the exact bytes written, the values that
 * survive a write and a read, and the reader's answer to hand-built documents. Write tests compare
 * with annotated hex parsed by hex_bytes. Read tests build their input with ValueWriter: scene_doc
 * assembles whole scenes from the shared scene_entries table, while read_doc and nested_error
 * handle one nested type at a time. The table repeats the values of fixed_scene() by hand, so a
 * changed default must be carried into both the table and the golden bytes.
 */
#include "games/knockrow/types/scene_layout_record.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "games/knockrow/testing/hex_bytes.h"

namespace knockrow {
namespace {

using klib::ValueError;
using klib::ValueWriter;
using ::testing::ElementsAre;
using testing::hex_bytes;
using Bytes = std::vector<uint8_t>;

// NaN is unequal to itself, so a value read back from it has to be checked with std::isnan, not
// with ==.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A default scene with a fixed id and fixed timestamps.
SceneLayout fixed_scene() {
  // Built by default construction because SceneLayout::create() stamps the id and times from the
  // clock, which would make the written bytes differ from run to run.
  SceneLayout scene;
  scene.id = {1, 2};
  scene.name = "Demo";
  scene.created_at = 5;
  scene.modified_at = 6;
  scene.accessed_at = 7;
  return scene;
}

// A scene in which every field differs from its default.
SceneLayout full_scene() {
  SceneLayout s;
  s.id = {0x0123456789ABCDEFull, 0xFEDCBA9876543210ull};
  // The escaped bytes lie outside ASCII, so the name also checks that text is carried through byte
  // for byte.
  s.name = "Spiral \xE8\xB7\xAF";
  s.created_at = 1'700'000'000'000;
  s.modified_at = 1'700'000'000'001;
  // Needs more than 32 bits, so a timestamp narrowed anywhere on the way would not compare equal.
  s.accessed_at = 1ull << 50;
  s.gravity = {0.5f, -3.7f, 0.1f};
  s.scale = 2.5f;
  s.tile_size = {0.03f, 0.06f, 0.01f};
  // The four tiles cover the combinations of direction and height being zero or not: neither set,
  // direction alone, height alone, both. The writer leaves out a zero value's key, so each
  // combination gives a different set of keys.
  s.tiles = {{{0.1f, 0.2f}, 0.0f, 0.0f}, {{-1, 2}, 1.25f, 0.0f}, {{3, 4}, 0.0f, 0.05f}, {{5, 6}, -2, 0.1f}};
  s.ball_radius = 0.03f;
  s.ball_density = 7.5f;
  s.balls = {{{1, 1}, 0.0f, 0.02f}, {{2, -2}, 0.3f, 0.04f}};
  // The first track uses manual and removed, the second tile_indices. Index 70'000 lies beyond the
  // 10'000 tiles a track may have, so expansion would ignore that manual tile, but the record must
  // still keep it.
  s.curve_tracks = {
      {.id = 3,
       .path = {{0, 0}, {1, 0.5f}, {2, 0}},
       .line = {{0, 0}, {2, 0}},
       .spacing = 0.05f,
       .angle_offset = 0.2f,
       .tile_indices = {},
       .manual = {{1, {{1.1f, 0.4f}, 0.7f, 0.01f}}, {70'000, {{9, 9}, 0.0f, 0.0f}}},
       .removed = {2, 300}},
      {.id = 9, .path = {}, .line = {}, .spacing = 0.04f, .angle_offset = 0.0f, .tile_indices = {0, 1}},
  };
  s.camera = {{1, 2, 3}, 0.4f, 1.1f};
  s.ambient_light = 0.25f;
  s.main_light = 0.9f;
  s.curve_spacing = 0.035f;
  s.curve_angle_offset = 0.5f;
  s.next_id = 70'000;
  // One mark for each kind of target. The tile marks leave both launch values empty and the ball
  // mark sets both, so an absent value must come back absent and not as a number.
  s.triggers = {
      {{TriggerTarget::Tile{1}}, true, 0, std::nullopt, std::nullopt},
      {{TriggerTarget::TrackTile{3, 1ull << 40}}, false, 2, std::nullopt, std::nullopt},
      {{TriggerTarget::Ball{1}}, false, 1, 0.75f, 1.3f},
  };
  s.trigger_interval_ms = 250;
  return s;
}

// Reads a record that is expected to be good. A failure is recorded with the reader's message and
// a default scene is returned, so the calling test goes on and its own comparison usually fails as
// well.
SceneLayout decoded(const Bytes& record) {
  auto scene = deserialize_scene_layout(record);
  EXPECT_TRUE(scene.has_value()) << scene.error().message();
  return scene.value_or(SceneLayout{});
}

// ---- writing ---------------------------------------------------------------------------------------

TEST(SceneRecordWrite, DefaultSceneGoldenBytes) {
  // The comparison is byte for byte, so a change in key order, key spelling, a default or a
  // number's width fails here. Floats that a half-precision value holds exactly take two bytes
  // after 61, as scale 1.0 does with 00 3C; others, such as ambient_light 0.6, take four bytes
  // after 63.
  const Bytes want = hex_bytes(R"(
    50 6F 74 00                                  # header, version 0
    B5 01                                        # map of 21 entries
    C4 "id"               F0 01 01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00
    C8 "name"             E4 "Demo"
    D4 01 "created_at"    40 05
    D6 01 "modified_at"   40 06
    D6 01 "accessed_at"   40 07
    CE "gravity"          83 61 00 00  63 C3 F5 1C C1  61 00 00
    CA "scale"            61 00 3C
    D2 01 "tile_size"     83 63 CD CC CC 3C  63 CD CC 4C 3D  63 CD CC 4C 3C
    CA "tiles"            80
    D6 01 "ball_radius"   63 CD CC CC 3C
    D8 01 "ball_density"  61 00 44
    CA "balls"            80
    D8 01 "curve_tracks"  80
    CC "camera"           A3 C6 "pos"   83 61 00 00  61 00 38  61 00 38
                             C6 "yaw"   61 00 00
                             CA "pitch" 63 DB 0F 49 3F
    DA 01 "ambient_light" 63 9A 99 19 3F
    D4 01 "main_light"    61 00 3C
    DA 01 "curve_spacing" 63 0A D7 23 3D
    D4 02 "curve_angle_offset" 61 00 00
    CE "next_id"          40 00
    D0 01 "triggers"      80
    D6 02 "trigger_interval_ms" 40 00
  )");
  EXPECT_EQ(serialize_scene_layout(fixed_scene()), want);
}

// Each part written alone as a document: its map with the keys it writes, in order.
TEST(SceneRecordWrite, PartsGoldenBytes) {
  // The encoder is held as a std::function because the cases write values of different types,
  // which one table could not otherwise hold.
  struct Case {
    const char* name;
    std::function<Bytes()> encode;
    const char* want;
  };
  // Copies the value into a closure that encodes it later, so the encoding runs inside the loop
  // below, under the trace that names the case.
  auto doc = [](auto value) { return [value] { return klib::encode_value_document(value); }; };
  // Tiles drop direction and height when they compare equal to zero: -0.0f does, NaN does not. A
  // ball drops a zero height but writes its radius, a track writes its empty lists, and a mark
  // writes an absent launch value as 00 instead of dropping the key. Integers take as few bytes as
  // they need, lowest byte first: 256 is 41 00 01, and 70'000, which is 0x011170, is 42 70 11 01.
  const Case cases[] = {
      {"tile on the ground, no heading", doc(DominoTile{{1, 2}, 0.0f, 0.0f}), R"(A1 CC "pos_xz" 82 61 00 3C 61 00 40)"},
      {"negative zero is left out", doc(DominoTile{{1, 2}, -0.0f, -0.0f}), R"(A1 CC "pos_xz" 82 61 00 3C 61 00 40)"},
      {"NaN height is written", doc(DominoTile{{1, 2}, 1.5f, kNaN}),
       R"(A3 CC "pos_xz" 82 61 00 3C 61 00 40  D2 01 "direction" 61 00 3E  CC "height" 63 00 00 C0 7F)"},
      {"only height", doc(DominoTile{{1, 2}, 0.0f, 0.1f}),
       R"(A2 CC "pos_xz" 82 61 00 3C 61 00 40  CC "height" 63 CD CC CC 3D)"},
      // The key's second use in a document is a reference to its symbol (id 0: C1).
      {"two tiles share the key", doc(std::vector<DominoTile>{{{1, 2}}, {{3, 4}}}),
       R"(82 A1 CC "pos_xz" 82 61 00 3C 61 00 40  A1 C1 82 61 00 42 61 00 44)"},
      {"ball on the ground", doc(DominoBall{{1, 2}, 0.0f, 0.5f}),
       R"(A2 CC "pos_xz" 82 61 00 3C 61 00 40  CC "radius" 61 00 38)"},
      {"raised ball", doc(DominoBall{{1, 2}, 0.25f, 0.5f}),
       R"(A3 CC "pos_xz" 82 61 00 3C 61 00 40  CC "height" 61 00 34  CC "radius" 61 00 38)"},
      {"camera", doc(CameraSettings{{1, 2, 3}, 0.5f, 0.1f}),
       R"(A3 C6 "pos" 83 61 00 3C 61 00 40 61 00 42  C6 "yaw" 61 00 38  CA "pitch" 63 CD CC CC 3D)"},
      {"track",
       doc(CurveTrackData{.id = 7,
                          .path = {{0, 1}},
                          .line = {},
                          .spacing = 0.04f,
                          .angle_offset = 0.0f,
                          .tile_indices = {3, 256},
                          .manual = {{2, {{1, 2}}}},
                          .removed = {4}}),
       R"(A8 C4 "id" 40 07
             C8 "path" 81 82 61 00 00 61 00 3C
             C8 "line" 80
             CE "spacing" 63 0A D7 23 3D
             D8 01 "angle_offset" 61 00 00
             D8 01 "tile_indices" 82 40 03 41 00 01
             CC "manual" 81 A2 CA "index" 40 02  C8 "tile" A1 CC "pos_xz" 82 61 00 3C 61 00 40
             CE "removed" 81 40 04)"},
      {"tile mark", doc(TriggerMark{{TriggerTarget::Tile{5}}, true, 2, std::nullopt, std::nullopt}),
       R"(A5 CC "target" 04 C8 "Tile" 40 05
             CE "forward" 03
             CA "group" 40 02
             D4 01 "ball_angle" 00
             D4 01 "ball_speed" 00)"},
      {"track tile mark",
       doc(TriggerMark{{TriggerTarget::TrackTile{2, 300}}, false, 70'000, std::nullopt, std::nullopt}),
       R"(A5 CC "target" 04 D2 01 "TrackTile" A2 CA "track" 40 02  CA "index" 41 2C 01
             CE "forward" 02
             CA "group" 42 70 11 01
             D4 01 "ball_angle" 00
             D4 01 "ball_speed" 00)"},
      {"ball mark", doc(TriggerMark{{TriggerTarget::Ball{0}}, false, 0, 0.25f, 0.55f}),
       R"(A5 CC "target" 04 C8 "Ball" 40 00
             CE "forward" 02
             CA "group" 40 00
             D4 01 "ball_angle" 61 00 34
             D4 01 "ball_speed" 63 CD CC 0C 3F)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected strings hold the value alone, so the four header bytes that begin a document
    // are put in front here.
    EXPECT_EQ(c.encode(), hex_bytes(std::string("50 6F 74 00 ") + c.want));
  }
}

// ---- round trip ------------------------------------------------------------------------------------

TEST(SceneRecordRoundTrip, EveryFieldComesBack) {
  // Plain equality is enough because neither scene holds a NaN. The full scene shows that no field
  // is lost; the fixed one shows that dropped zero values and empty lists come back.
  const SceneLayout scene = full_scene();
  EXPECT_EQ(decoded(serialize_scene_layout(scene)), scene);
  EXPECT_EQ(decoded(serialize_scene_layout(fixed_scene())), fixed_scene());
}

TEST(SceneRecordRoundTrip, NegativeZeroComesBackPositiveAndNaNStaysNaN) {
  SceneLayout scene = fixed_scene();
  scene.tiles = {{{1, 1}, -0.0f, -0.0f}, {{2, 2}, kNaN, kNaN}};
  scene.balls = {{{3, 3}, -0.0f, 0.02f}};
  const SceneLayout back = decoded(serialize_scene_layout(scene));
  // Stops the test if the count is wrong, because the lines below index into the list.
  ASSERT_EQ(back.tiles.size(), 2u);
  EXPECT_FALSE(std::signbit(back.tiles[0].direction));
  EXPECT_FALSE(std::signbit(back.tiles[0].height));
  EXPECT_TRUE(std::isnan(back.tiles[1].direction));
  EXPECT_TRUE(std::isnan(back.tiles[1].height));
  ASSERT_EQ(back.balls.size(), 1u);
  EXPECT_FALSE(std::signbit(back.balls[0].height));
}

// ---- reading ---------------------------------------------------------------------------------------

// Writes one entry of a scene map: the key, then a value.
using EntryWriter = std::function<void(ValueWriter&)>;

// The entries of fixed_scene() as a writer would write them, by key.
const std::vector<std::pair<std::string_view, EntryWriter>>& scene_entries() {
  // Allocated once and never destroyed, so the reference returned here and the keys viewed from it
  // stay valid for the whole run. The values must equal those of fixed_scene(): the id is its two
  // 64-bit halves, 1 and 2, lowest byte first.
  static const auto* entries = new std::vector<std::pair<std::string_view, EntryWriter>>{
      {"id", [](ValueWriter& w) { w.bytes(hex_bytes("01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00")); }},
      {"name", [](ValueWriter& w) { w.text("Demo"); }},
      {"created_at", [](ValueWriter& w) { w.u64(5); }},
      {"modified_at", [](ValueWriter& w) { w.u64(6); }},
      {"accessed_at", [](ValueWriter& w) { w.u64(7); }},
      {"gravity",
       [](ValueWriter& w) {
         w.write(std::array<float, 3>{0.0f, -9.81f, 0.0f});
       }},
      {"scale", [](ValueWriter& w) { w.f32(1.0f); }},
      {"tile_size",
       [](ValueWriter& w) {
         w.write(std::array<float, 3>{0.025f, 0.05f, 0.0125f});
       }},
      {"tiles", [](ValueWriter& w) { w.seq(0); }},
      {"ball_radius", [](ValueWriter& w) { w.f32(0.025f); }},
      {"ball_density", [](ValueWriter& w) { w.f32(4.0f); }},
      {"balls", [](ValueWriter& w) { w.seq(0); }},
      {"curve_tracks", [](ValueWriter& w) { w.seq(0); }},
      {"camera", [](ValueWriter& w) { w.write(CameraSettings{}); }},
      {"ambient_light", [](ValueWriter& w) { w.f32(0.6f); }},
      {"main_light", [](ValueWriter& w) { w.f32(1.0f); }},
      {"curve_spacing", [](ValueWriter& w) { w.f32(0.04f); }},
      {"curve_angle_offset", [](ValueWriter& w) { w.f32(0.0f); }},
      {"next_id", [](ValueWriter& w) { w.u64(0); }},
      {"triggers", [](ValueWriter& w) { w.seq(0); }},
      {"trigger_interval_ms", [](ValueWriter& w) { w.u64(0); }},
  };
  return *entries;
}

// Gives the keys in table order, which is also the order the writer uses in the golden bytes
// above.
std::vector<std::string_view> all_keys() {
  std::vector<std::string_view> keys;
  for (const auto& [key, write] : scene_entries()) keys.push_back(key);
  return keys;
}

// Keeps the table order of the remaining keys. A name that matches no key removes nothing, so a
// misspelled one yields the complete record.
std::vector<std::string_view> keys_without(std::initializer_list<std::string_view> left_out) {
  std::vector<std::string_view> keys;
  for (std::string_view key : all_keys()) {
    if (std::find(left_out.begin(), left_out.end(), key) == left_out.end()) keys.push_back(key);
  }
  return keys;
}

// A scene map of the named entries in the given order, plus `extra` entries at the end. A key named
// twice is written twice.
Bytes scene_doc(const std::vector<std::string_view>& keys,
                const std::vector<std::pair<std::string_view, EntryWriter>>& extra = {}) {
  ValueWriter w;
  // The entry count goes in before the entries, so it must equal what follows. A name in `keys`
  // that is not in the table would be counted but never written, leaving the map short.
  w.map(keys.size() + extra.size());
  for (std::string_view key : keys) {
    // Looks the key up by scanning the table, once per mention. This is what lets a repeated name
    // produce a repeated entry.
    for (const auto& [name, write] : scene_entries()) {
      if (name != key) continue;
      w.key(name);
      write(w);
    }
  }
  for (const auto& [name, write] : extra) {
    w.key(name);
    write(w);
  }
  return std::move(w).take();
}

// Returns the text "no error" for a record that reads, so a test can compare the outcome with one
// string check whether or not reading failed.
std::string error_of(const Bytes& record) {
  auto scene = deserialize_scene_layout(record);
  return scene ? "no error" : scene.error().message();
}

// Reverses all 21 entries, so a reader that relied on the written order would fail at the first
// key.
TEST(SceneRecordRead, EntriesInAnyOrderReadTheSame) {
  std::vector<std::string_view> reversed = all_keys();
  std::reverse(reversed.begin(), reversed.end());
  EXPECT_EQ(decoded(scene_doc(reversed)), fixed_scene());
}

// Leaves out ten of the 21 keys, so the eleven that remain are enough for a record to read.
// Comparing with fixed_scene() shows that each gap takes the default and not an arbitrary zero:
// ball_density, for one, must be 4.
TEST(SceneRecordRead, KeysThatMayBeMissingTakeANewScenesValues) {
  const SceneLayout scene =
      decoded(scene_doc(keys_without({"ball_radius", "ball_density", "balls", "curve_tracks", "camera", "curve_spacing",
                                      "curve_angle_offset", "next_id", "triggers", "trigger_interval_ms"})));
  EXPECT_EQ(scene, fixed_scene());
}

TEST(SceneRecordRead, UnknownKeysAreSkippedWhateverTheirValue) {
  // Skipping has to consume a value whole, however deep it goes. If it stopped partway through
  // "nested", which holds a list and a variant with a map inside, the reader would take leftover
  // bytes for the next key and "flag" would not be found.
  const Bytes record = scene_doc(all_keys(), {
                                                 {"color", [](ValueWriter& w) { w.text("red"); }},
                                                 {"nested",
                                                  [](ValueWriter& w) {
                                                    w.map(2);
                                                    w.field("a", std::vector<float>{1.0f, 2.0f});
                                                    w.key("b");
                                                    w.variant("Line");
                                                    w.map(0);
                                                  }},
                                                 {"flag", [](ValueWriter& w) { w.none(); }},
                                             });
  EXPECT_EQ(decoded(record), fixed_scene());
}

TEST(SceneRecordRead, RejectsMissingAndRepeatedKeys) {
  struct Case {
    const char* name;
    Bytes record;
    std::string want;
  };
  // Names "tiles" a second time, so scene_doc writes it twice with the same empty list. Repetition
  // alone is the error, even when the values agree.
  std::vector<std::string_view> twice = all_keys();
  twice.push_back("tiles");
  // A top-level none or unit is treated as a map without entries, so it fails on the first
  // required key, exactly as the empty map does.
  const Case cases[] = {
      {"missing ambient_light", scene_doc(keys_without({"ambient_light"})), "missing field `ambient_light`"},
      // Required keys are checked in key order, whatever order the entries came in.
      {"first missing in key order", scene_doc(keys_without({"tiles", "name"})), "missing field `name`"},
      {"missing id", scene_doc(keys_without({"id"})), "missing field `id`"},
      {"missing main_light", scene_doc(keys_without({"main_light"})), "missing field `main_light`"},
      {"repeated tiles", scene_doc(twice), "duplicate field `tiles`"},
      {"top-level none", hex_bytes("50 6F 74 00 00"), "missing field `id`"},
      {"top-level unit", hex_bytes("50 6F 74 00 01"), "missing field `id`"},
      {"empty map", hex_bytes("50 6F 74 00 A0"), "missing field `id`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(c.record), c.want);
  }
}

TEST(SceneRecordRead, IdIsTheFirstSixteenBytesOfAByteArray) {
  // Replaces the table's id with one written by the given function. It lands at the end of the
  // map, which is harmless because order does not matter.
  auto with_id = [](EntryWriter id) { return scene_doc(keys_without({"id"}), {{"id", id}}); };
  const Bytes twenty = hex_bytes("01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 AA BB CC DD");
  // The sixteen leading bytes give the halves 1 and 2; the four after them, AA to DD, are ignored.
  // Extra length is accepted, while a shortfall is refused below.
  EXPECT_EQ(decoded(with_id([&](ValueWriter& w) { w.bytes(twenty); })).id, (klib::IdV1{1, 2}));
  // The byte-array form also accepts a sequence of byte values.
  EXPECT_EQ(decoded(with_id([&](ValueWriter& w) { w.write(std::vector<uint8_t>(twenty.begin(), twenty.end())); })).id,
            (klib::IdV1{1, 2}));

  EXPECT_EQ(error_of(with_id([&](ValueWriter& w) { w.bytes(std::span(twenty).first(15)); })),
            "invalid length 15, expected a scene id of 16 bytes");
  // Checks just that a number is refused as an id, without fixing the wording of the message.
  EXPECT_NE(error_of(with_id([](ValueWriter& w) { w.u64(7); })), "no error");
}

TEST(SceneRecordRead, ValuesConvertAsTheEncodingAllows) {
  // An integer where a float is expected reads as that number.
  SceneLayout scene = decoded(scene_doc(keys_without({"scale"}), {{"scale", [](ValueWriter& w) { w.u64(3); }}}));
  EXPECT_EQ(scene.scale, 3.0f);

  // A u32 field refuses a value that needs more than 32 bits.
  auto big = deserialize_scene_layout(
      scene_doc(keys_without({"next_id"}), {{"next_id", [](ValueWriter& w) { w.u64(1ull << 32); }}}));
  // Stops here if the value was accepted, since there would be no error to look at. The value 1 <<
  // 32 is 4294967296, one more than a u32 can hold, so cutting it down would silently give 0.
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().kind, ValueError::Kind::LossyCast);

  // A text where a number is expected is a kind mismatch.
  auto text = deserialize_scene_layout(
      scene_doc(keys_without({"created_at"}), {{"created_at", [](ValueWriter& w) { w.text("5"); }}}));
  ASSERT_FALSE(text.has_value());
  // Text is not parsed as a number, even though "5" would be a valid one.
  EXPECT_EQ(text.error().kind, ValueError::Kind::Mismatch);
}

TEST(SceneRecordRead, RejectsBrokenDocuments) {
  const Bytes good = serialize_scene_layout(fixed_scene());
  Bytes trailing = good;
  trailing.push_back(0x00);
  Bytes wrong_version = good;
  // Index 3 is the last of the four header bytes and holds the version. The reader takes versions
  // 0 and 1 and refuses 2, although the writer produces 0.
  wrong_version[3] = 2;
  Bytes version_one = good;
  version_one[3] = 1;

  EXPECT_EQ(deserialize_scene_layout(trailing).error().kind, ValueError::Kind::TrailingBytes);
  EXPECT_EQ(deserialize_scene_layout(wrong_version).error().kind, ValueError::Kind::BadHeader);
  EXPECT_EQ(deserialize_scene_layout(Bytes{}).error().kind, ValueError::Kind::BadHeader);
  EXPECT_EQ(decoded(version_one), fixed_scene());
  // Starts at 4 so that the header is whole and the failure comes from the body. The map announces
  // 21 entries, so a record cut at 4, 11, 18 and so on runs out of bytes before they are all read
  // and must not give a partial scene.
  for (std::size_t cut = 4; cut < good.size(); cut += 7) {
    SCOPED_TRACE(cut);
    EXPECT_FALSE(deserialize_scene_layout(std::span(good).first(cut)).has_value());
  }
  // A top-level value that is not a map.
  EXPECT_EQ(deserialize_scene_layout(hex_bytes("50 6F 74 00 80")).error().kind, ValueError::Kind::Mismatch);
}

// Nested maps follow the same rules as the record.
template <class T>
klib::ValueResult<T> read_doc(std::function<void(ValueWriter&)> write) {
  // Builds a complete document around whatever `write` emits and decodes it as T, so a nested type
  // can be tested without a scene around it.
  ValueWriter w;
  write(w);
  const Bytes bytes = std::move(w).take();
  return klib::decode_value_document<T>(bytes);
}

template <class T>
std::string nested_error(std::function<void(ValueWriter&)> write) {
  // The counterpart of error_of for a nested type, with the same "no error" text on success.
  auto v = read_doc<T>(write);
  return v ? "no error" : v.error().message();
}

TEST(SceneRecordReadParts, MissingKeysFailOrDefaultByTheirMap) {
  // A camera map needs all three keys; the record without one takes the default camera (above).
  EXPECT_EQ(nested_error<CameraSettings>([](ValueWriter& w) {
              // The count has to match the number of fields written after it; otherwise the
              // document itself would be broken and the error would not be about the missing key.
              w.map(2);
              w.field("pos", std::array<float, 3>{1, 2, 3});
              w.field("yaw", 0.5f);
            }),
            "missing field `pitch`");

  // A track map has no required key: empty, none and unit all give a default track.
  for (auto write : std::initializer_list<std::function<void(ValueWriter&)>>{
           [](ValueWriter& w) { w.map(0); }, [](ValueWriter& w) { w.none(); }, [](ValueWriter& w) { w.unit(); }}) {
    auto track = read_doc<CurveTrackData>(write);
    ASSERT_TRUE(track.has_value()) << track.error().message();
    EXPECT_EQ(*track, CurveTrackData{});
    // The comparison above would hold whatever the default spacing was, since both sides take it
    // from the same type. This line pins the actual number.
    EXPECT_EQ(track->spacing, 0.04f);
  }

  // A manual tile without an index reads as index 0, but the tile itself is required.
  auto manual = read_doc<CurveManualTile>([](ValueWriter& w) {
    w.map(1);
    w.field("tile", DominoTile{{1, 2}});
  });
  ASSERT_TRUE(manual.has_value()) << manual.error().message();
  EXPECT_EQ(*manual, (CurveManualTile{0, {{1, 2}}}));
  EXPECT_EQ(nested_error<CurveManualTile>([](ValueWriter& w) {
              w.map(1);
              w.field("index", 4u);
            }),
            "missing field `tile`");

  // The writer puts out a radius for every ball, yet the reader still fills in 0.025 when it is
  // missing. The position has no default.
  auto ball = read_doc<DominoBall>([](ValueWriter& w) {
    w.map(1);
    w.field("pos_xz", std::array<float, 2>{1, 2});
  });
  ASSERT_TRUE(ball.has_value()) << ball.error().message();
  EXPECT_EQ(*ball, (DominoBall{{1, 2}, 0.0f, 0.025f}));
  EXPECT_EQ(nested_error<DominoBall>([](ValueWriter& w) {
              w.map(1);
              w.field("radius", 0.5f);
            }),
            "missing field `pos_xz`");

  // Both launch values are missing here too, but the error names `forward`, which must be given.
  EXPECT_EQ(nested_error<TriggerMark>([](ValueWriter& w) {
              w.map(2);
              w.field("target", TriggerTarget{TriggerTarget::Ball{1}});
              w.field("group", 1u);
            }),
            "missing field `forward`");
  EXPECT_EQ(nested_error<TriggerTarget>([](ValueWriter& w) {
              w.variant("TrackTile");
              w.map(1);
              w.field("track", 1u);
            }),
            "missing field `index`");
}

TEST(SceneRecordReadParts, MarkValues) {
  // The entries come in a different order from the one the writer uses, in the mark and inside its
  // TrackTile. An explicit none for ball_angle reads as absent while ball_speed keeps its value,
  // so the two are independent.
  auto mark = read_doc<TriggerMark>([](ValueWriter& w) {
    w.map(5);
    w.field("ball_speed", 2.0f);
    w.field("group", 3u);
    w.key("ball_angle");
    w.none();
    w.field("forward", true);
    w.key("target");
    w.variant("TrackTile");
    w.map(2);
    // Uses bit 40 to show that a track tile's index is read as a full 64-bit number.
    w.field("index", uint64_t{1} << 40);
    w.field("track", 8u);
  });
  ASSERT_TRUE(mark.has_value()) << mark.error().message();
  EXPECT_EQ(*mark, (TriggerMark{{TriggerTarget::TrackTile{8, 1ull << 40}}, true, 3, std::nullopt, 2.0f}));

  // The payload is a plain number that Tile or Ball would accept, so the name alone causes the
  // refusal. The message lists the accepted names in a fixed order.
  EXPECT_EQ(nested_error<TriggerTarget>([](ValueWriter& w) {
              w.variant("Line");
              w.u64(1);
            }),
            "unknown variant `Line`, expected one of `Tile`, `TrackTile`, `Ball`");
  // Variant names are compared byte for byte.
  EXPECT_EQ(nested_error<TriggerTarget>([](ValueWriter& w) {
              w.variant("tile");
              w.u64(1);
            }),
            "unknown variant `tile`, expected one of `Tile`, `TrackTile`, `Ball`");
}

TEST(SceneRecordReadParts, UnknownKeysSkippedAndRepeatedKeysRejected) {
  // The unknown key comes first, so the known ones are found only if its text is skipped
  // correctly. The missing direction reads as 0.
  auto tile = read_doc<DominoTile>([](ValueWriter& w) {
    w.map(3);
    w.field("color", std::string("blue"));
    w.field("height", 0.5f);
    w.field("pos_xz", std::array<float, 2>{1, 2});
  });
  ASSERT_TRUE(tile.has_value()) << tile.error().message();
  EXPECT_EQ(*tile, (DominoTile{{1, 2}, 0.0f, 0.5f}));

  // The second position differs from the first. Neither wins: the map is refused instead of the
  // reader picking one.
  EXPECT_EQ(nested_error<DominoTile>([](ValueWriter& w) {
              w.map(2);
              w.field("pos_xz", std::array<float, 2>{1, 2});
              w.field("pos_xz", std::array<float, 2>{3, 4});
            }),
            "duplicate field `pos_xz`");
  // A point must have exactly two coordinates.
  EXPECT_NE(nested_error<DominoTile>([](ValueWriter& w) {
              w.map(1);
              w.field("pos_xz", std::array<float, 3>{1, 2, 3});
            }),
            "no error");
}

}  // namespace
}  // namespace knockrow
