// Encoding and decoding a scene-like record of 10,000 tiles with the compact value encoding and with
// msgpack (keys written as strings, the same structure): time, and bytes in the "bytes" counter.

#define MSGPACK_NO_BOOST
#include <msgpack.hpp>

#include <cmath>
#include <random>

#include <benchmark/benchmark.h>

#include "klib/serialize/value_codec/value_codec.h"

namespace klib {
namespace {

// Writing skips direction and height when they are zero, while the msgpack macro packs all three
// keys, so the two formats carry different entry counts for a flat tile.
struct Tile {
  std::array<float, 2> pos_xz{};
  float direction = 0;
  float height = 0;
  bool operator==(const Tile&) const = default;
  MSGPACK_DEFINE_MAP(pos_xz, direction, height);
};

struct Ball {
  std::array<float, 2> pos_xz{};
  float height = 0;
  float radius = 0.025f;
  bool operator==(const Ball&) const = default;
  MSGPACK_DEFINE_MAP(pos_xz, height, radius);
};

struct SceneLike {
  std::vector<uint8_t> id;
  std::string name;
  uint64_t created_at = 0;
  uint64_t modified_at = 0;
  std::array<float, 3> gravity{};
  float scale = 1.0f;
  std::array<float, 3> tile_size{};
  std::vector<Tile> tiles;
  std::vector<Ball> balls;
  uint32_t next_id = 0;
  bool operator==(const SceneLike&) const = default;
  MSGPACK_DEFINE_MAP(id, name, created_at, modified_at, gravity, scale, tile_size, tiles, balls, next_id);
};

// The entry count goes out before the entries, so its conditions must match the ifs below. Tile 1
// of the scene has a direction but no height: 1 + 1 + 0 = 2 entries. A height of -0.0 also counts
// as zero; it reads back as 0.0, which compares equal.
void write_value(ValueWriter& w, const Tile& t) {
  w.map(1 + (t.direction != 0) + (t.height != 0));
  w.field("pos_xz", t.pos_xz);
  if (t.direction != 0) w.field("direction", t.direction);
  if (t.height != 0) w.field("height", t.height);
}

ValueStatus read_value(ValueReader& r, Tile& t) {
  static constexpr FieldSpec kFields[] = {{"pos_xz", kRequired}, {"direction"}, {"height"}};
  // read_fields makes no call for a missing key, so without this reset a reused tile would keep
  // its old direction or height.
  t = Tile{};
  return read_fields(r, kFields, [&](size_t f, ValueReader& r) -> ValueStatus {
    switch (f) {
      case 0: return r.read(t.pos_xz);
      case 1: return r.read(t.direction);
      default: return r.read(t.height);
    }
  });
}

// Only height may be left out; radius is written even at its default of 0.025.
void write_value(ValueWriter& w, const Ball& b) {
  w.map(b.height != 0 ? 3 : 2);
  w.field("pos_xz", b.pos_xz);
  if (b.height != 0) w.field("height", b.height);
  w.field("radius", b.radius);
}

ValueStatus read_value(ValueReader& r, Ball& b) {
  static constexpr FieldSpec kFields[] = {{"pos_xz", kRequired}, {"height"}, {"radius"}};
  b = Ball{};
  return read_fields(r, kFields, [&](size_t f, ValueReader& r) -> ValueStatus {
    switch (f) {
      case 0: return r.read(b.pos_xz);
      case 1: return r.read(b.height);
      default: return r.read(b.radius);
    }
  });
}

// The 10 must equal the number of entries below, with key and bytes together making one entry.
void write_value(ValueWriter& w, const SceneLike& s) {
  w.map(10);
  w.key("id");
  // Written as a byte string: 2 header bytes plus 16 for the scene's id. Passing it to field would
  // pick the vector overload and spend two bytes per element, 34 in total. Reading accepts both
  // forms.
  w.bytes(s.id);
  w.field("name", s.name);
  w.field("created_at", s.created_at);
  w.field("modified_at", s.modified_at);
  w.field("gravity", s.gravity);
  w.field("scale", s.scale);
  w.field("tile_size", s.tile_size);
  w.field("tiles", s.tiles);
  w.field("balls", s.balls);
  w.field("next_id", s.next_id);
}

// There is no reset here, so a missing balls or next_id keeps what the caller passed in;
// decode_value_document passes a fresh value.
ValueStatus read_value(ValueReader& r, SceneLike& s) {
  static constexpr FieldSpec kFields[] = {{"id", kRequired},
                                          {"name", kRequired},
                                          {"created_at", kRequired},
                                          {"modified_at", kRequired},
                                          {"gravity", kRequired},
                                          {"scale", kRequired},
                                          {"tile_size", kRequired},
                                          {"tiles", kRequired},
                                          {"balls"},
                                          {"next_id"}};
  return read_fields(r, kFields, [&](size_t f, ValueReader& r) -> ValueStatus {
    switch (f) {
      case 0: return r.read(s.id);
      case 1: return r.read(s.name);
      case 2: return r.read(s.created_at);
      case 3: return r.read(s.modified_at);
      case 4: return r.read(s.gravity);
      case 5: return r.read(s.scale);
      case 6: return r.read(s.tile_size);
      case 7: return r.read(s.tiles);
      case 8: return r.read(s.balls);
      default: return r.read(s.next_id);
    }
  });
}

// A spiral of 10,000 tiles on the ground (every tenth raised), and 100 balls.
const SceneLike& scene() {
  // Built on the first call and then shared, so both formats are measured on the same data.
  static const SceneLike s = [] {
    SceneLike s;
    s.id.assign(16, 7);
    s.name = "spiral of ten thousand";
    s.created_at = 1700000000000;
    s.modified_at = 1700000123456;
    s.gravity = {0.0f, -9.81f, 0.0f};
    s.tile_size = {0.025f, 0.05f, 0.0125f};
    for (int i = 0; i < 10000; ++i) {
      // The angle flattens out towards 35 radians while the radius grows by 0.001 per tile, from
      // 0.05 to 10.049.
      float a = 0.035f * static_cast<float>(i) / (0.05f + 0.001f * static_cast<float>(i));
      float r = 0.05f + 0.001f * static_cast<float>(i);
      // Adding a quarter turn keeps direction above zero, so it is written for each tile; height
      // is written for the 1,000 raised ones only.
      s.tiles.push_back({{r * std::cos(a), r * std::sin(a)}, a + 1.5707964f, i % 10 == 0 ? 0.0125f : 0.0f});
    }
    for (int i = 0; i < 100; ++i) s.balls.push_back({{0.1f * static_cast<float>(i), 0.5f}, 0.0f, 0.025f});
    return s;
  }();
  return s;
}

void BM_ValueCodecEncode(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    auto doc = encode_value_document(scene());
    bytes = doc.size();
    // Makes the result count as used, so the optimizer can't drop the encoding.
    benchmark::DoNotOptimize(doc.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_ValueCodecDecode(benchmark::State& state) {
  auto doc = encode_value_document(scene());
  // A failed decode compares unequal too, so this one test covers errors and wrong values. After
  // SkipWithError the timed loop does not run, which is why the loop may dereference its result
  // unchecked.
  if (decode_value_document<SceneLike>(doc) != scene()) state.SkipWithError("round trip differs");
  for (auto _ : state) {
    auto s = decode_value_document<SceneLike>(doc);
    benchmark::DoNotOptimize(s->tiles.data());
  }
  state.counters["bytes"] = static_cast<double>(doc.size());
}

void BM_MsgpackEncode(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    // A new buffer per iteration puts its growth into the measured time, as encode_value_document
    // does with its own writer.
    msgpack::sbuffer buf;
    msgpack::pack(buf, scene());
    bytes = buf.size();
    benchmark::DoNotOptimize(buf.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_MsgpackDecode(benchmark::State& state) {
  msgpack::sbuffer buf;
  msgpack::pack(buf, scene());
  if (msgpack::unpack(buf.data(), buf.size()).get().as<SceneLike>() != scene()) {
    state.SkipWithError("round trip differs");
  }
  for (auto _ : state) {
    // Times both steps, parsing into msgpack's object tree and converting that tree to a
    // SceneLike. The tree lives until the end of this statement, and the converted record owns its
    // data.
    auto s = msgpack::unpack(buf.data(), buf.size()).get().as<SceneLike>();
    benchmark::DoNotOptimize(s.tiles.data());
  }
  state.counters["bytes"] = static_cast<double>(buf.size());
}

BENCHMARK(BM_ValueCodecEncode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ValueCodecDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MsgpackEncode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MsgpackDecode)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace klib
