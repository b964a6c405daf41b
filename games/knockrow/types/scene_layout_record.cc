/*
 * Converts a scene and its parts to and from a keyed value encoding, with one write_value and one
 * read_value overload per type. Nested parts and lists go through the codec's templates, which
 * call back into these overloads, while points, vectors and the id have helpers of their own. A
 * struct's writer announces its entry count first, so the count and the entries below it must
 * change together. A struct's reader hands read_fields a table of keys and a callback that picks
 * the member by table position, so the table and the callback must keep the same order.
 */
#include "games/knockrow/types/scene_layout_record.h"

#include <array>
#include <string>

#include <fmt/format.h>

namespace knockrow {

using klib::FieldSpec;
using klib::kRequired;
using klib::ValueError;
using klib::ValueReader;
using klib::ValueStatus;
using klib::ValueWriter;

// Each reader starts from the type's defaults: those are the values of the keys that may be missing.

namespace {

// The error text in read_id spells this number out, so the two have to change together.
constexpr std::size_t kIdBytes = 16;

// Points and vectors are fixed-size sequences of floats.
template <std::size_t N>
void write_floats(ValueWriter& w, const float (&v)[N]) {
  w.seq(N);
  for (float f : v) w.f32(f);
}
// The braced list binds to the array reference and N is deduced from its length: 2 here, 3 in
// write_vec3.
void write_vec2(ValueWriter& w, glm::vec2 v) { write_floats(w, {v.x, v.y}); }
void write_vec3(ValueWriter& w, glm::vec3 v) { write_floats(w, {v.x, v.y, v.z}); }

void write_points(ValueWriter& w, const std::vector<glm::vec2>& points) {
  w.seq(points.size());
  for (glm::vec2 p : points) write_vec2(w, p);
}

ValueStatus read_vec2(ValueReader& r, glm::vec2& v) {
  std::array<float, 2> a{};
  // The floats land in a local array first, so `v` keeps its old value when the read fails.
  if (auto s = r.read(a); !s) return s;
  v = {a[0], a[1]};
  return {};
}

ValueStatus read_vec3(ValueReader& r, glm::vec3& v) {
  std::array<float, 3> a{};
  if (auto s = r.read(a); !s) return s;
  v = {a[0], a[1], a[2]};
  return {};
}

// Appends each decoded point to an emptied list. When an element fails, the points before it stay
// in the list, so the status must be checked before the list is used.
ValueStatus read_points(ValueReader& r, std::vector<glm::vec2>& points) {
  points.clear();
  return r.read_seq([&](ValueReader& r) -> ValueStatus {
    glm::vec2 p;
    if (auto s = read_vec2(r, p); !s) return s;
    points.push_back(p);
    return {};
  });
}

void write_id(ValueWriter& w, const klib::IdV1& id) {
  std::array<uint8_t, kIdBytes> bytes;
  id.to_bytes(bytes);
  w.bytes(bytes);
}

// A byte string (or a sequence of byte values); bytes after the 16th are ignored.
ValueStatus read_id(ValueReader& r, klib::IdV1& id) {
  auto bytes = r.read_bytes();
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // This check comes before from_bytes, which therefore gets at least 16 bytes: 15 bytes fail
  // here, 20 pass.
  if (bytes->size() < kIdBytes) {
    return std::unexpected(
        ValueError::custom(fmt::format("invalid length {}, expected a scene id of 16 bytes", bytes->size())));
  }
  id = klib::IdV1::from_bytes(*bytes);
  return {};
}

}  // namespace

void write_value(ValueWriter& w, const DominoTile& t) {
  // Zero entries are left out; -0.0 counts as zero, NaN does not.
  const bool direction = t.direction != 0.0f;
  const bool height = t.height != 0.0f;
  // The flags count as 0 or 1, so a tile on the ground with a heading gives 1 + 1 + 0 = 2 entries.
  // The same flags guard the writes below, which keeps the count true.
  w.map(1 + direction + height);
  w.key("pos_xz");
  write_vec2(w, t.pos_xz);
  if (direction) w.field("direction", t.direction);
  if (height) w.field("height", t.height);
}

ValueStatus read_value(ValueReader& r, DominoTile& t) {
  // Only pos_xz is required, because the writer may leave the other two out; the reset then
  // supplies their zero. A direction of -0.0 therefore comes back as +0.0.
  static constexpr FieldSpec kFields[] = {{"pos_xz", kRequired}, {"direction"}, {"height"}};
  t = DominoTile{};
  return klib::read_fields(r, kFields, [&](std::size_t field, ValueReader& r) -> ValueStatus {
    switch (field) {
      case 0: return read_vec2(r, t.pos_xz);
      case 1: return r.read(t.direction);
      default: return r.read(t.height);
    }
  });
}

void write_value(ValueWriter& w, const DominoBall& b) {
  const bool height = b.height != 0.0f;
  // Only height may be left out. A missing radius reads as the default 0.025, so dropping a zero
  // radius would change the ball.
  w.map(2 + height);
  w.key("pos_xz");
  write_vec2(w, b.pos_xz);
  if (height) w.field("height", b.height);
  w.field("radius", b.radius);
}

ValueStatus read_value(ValueReader& r, DominoBall& b) {
  static constexpr FieldSpec kFields[] = {{"pos_xz", kRequired}, {"height"}, {"radius"}};
  b = DominoBall{};
  return klib::read_fields(r, kFields, [&](std::size_t field, ValueReader& r) -> ValueStatus {
    switch (field) {
      case 0: return read_vec2(r, b.pos_xz);
      case 1: return r.read(b.height);
      default: return r.read(b.radius);
    }
  });
}

void write_value(ValueWriter& w, const CurveManualTile& m) {
  w.map(2);
  w.field("index", m.index);
  w.field("tile", m.tile);
}

ValueStatus read_value(ValueReader& r, CurveManualTile& m) {
  // A missing index reads as 0, the first tile of the track's sequence, while a missing tile fails
  // the read.
  static constexpr FieldSpec kFields[] = {{"index"}, {"tile", kRequired}};
  m = CurveManualTile{};
  return klib::read_fields(r, kFields, [&](std::size_t field, ValueReader& r) -> ValueStatus {
    return field == 0 ? r.read(m.index) : r.read(m.tile);
  });
}

void write_value(ValueWriter& w, const CurveTrackData& t) {
  w.map(8);
  w.field("id", t.id);
  w.key("path");
  write_points(w, t.path);
  w.key("line");
  write_points(w, t.line);
  w.field("spacing", t.spacing);
  w.field("angle_offset", t.angle_offset);
  w.field("tile_indices", t.tile_indices);
  w.field("manual", t.manual);
  w.field("removed", t.removed);
}

ValueStatus read_value(ValueReader& r, CurveTrackData& t) {
  // No key is required: an empty map reads as a track with id 0, spacing 0.04 and empty lists. Id
  // 0 means unassigned, and this reader does not assign one; SceneLayout::assign_track_ids does.
  static constexpr FieldSpec kFields[] = {{"id"},           {"path"},         {"line"},   {"spacing"},
                                          {"angle_offset"}, {"tile_indices"}, {"manual"}, {"removed"}};
  t = CurveTrackData{};
  return klib::read_fields(r, kFields, [&](std::size_t field, ValueReader& r) -> ValueStatus {
    switch (field) {
      case 0: return r.read(t.id);
      case 1: return read_points(r, t.path);
      case 2: return read_points(r, t.line);
      case 3: return r.read(t.spacing);
      case 4: return r.read(t.angle_offset);
      case 5: return r.read(t.tile_indices);
      case 6: return r.read(t.manual);
      default: return r.read(t.removed);
    }
  });
}

void write_value(ValueWriter& w, const CameraSettings& c) {
  w.map(3);
  w.key("pos");
  write_vec3(w, c.pos);
  w.field("yaw", c.yaw);
  w.field("pitch", c.pitch);
}

ValueStatus read_value(ValueReader& r, CameraSettings& c) {
  // A scene record may lack its camera altogether, but a camera that is present must have all
  // three entries.
  static constexpr FieldSpec kFields[] = {{"pos", kRequired}, {"yaw", kRequired}, {"pitch", kRequired}};
  c = CameraSettings{};
  return klib::read_fields(r, kFields, [&](std::size_t field, ValueReader& r) -> ValueStatus {
    switch (field) {
      case 0: return read_vec3(r, c.pos);
      case 1: return r.read(c.yaw);
      default: return r.read(c.pitch);
    }
  });
}

// Writes the alternative's name, then its payload: a bare index for Tile and Ball, a map of two
// entries for TrackTile. Ball is whatever the first two tests leave over, so a fourth alternative
// needs its own branch, or std::get would throw std::bad_variant_access.
void write_value(ValueWriter& w, const TriggerTarget& target) {
  if (const auto* tile = std::get_if<TriggerTarget::Tile>(&target.value)) {
    w.variant("Tile");
    w.u64(tile->index);
  } else if (const auto* track_tile = std::get_if<TriggerTarget::TrackTile>(&target.value)) {
    w.variant("TrackTile");
    w.map(2);
    w.field("track", track_tile->track);
    w.field("index", track_tile->index);
  } else {
    w.variant("Ball");
    w.u64(std::get<TriggerTarget::Ball>(target.value).index);
  }
}

// The name decides which payload is read next. `target` is assigned only after the payload has
// been read in full, so a failure leaves it unchanged.
ValueStatus read_value(ValueReader& r, TriggerTarget& target) {
  auto name = r.read_variant_name();
  if (!name) return std::unexpected(std::move(name.error()));
  if (*name == "Tile" || *name == "Ball") {
    const bool tile = *name == "Tile";
    uint32_t index = 0;
    if (auto s = r.read(index); !s) return s;
    // Both arms of the conditional need one common type, so each wraps its struct in the variant.
    // The wrapped struct is what keeps Tile 3 and Ball 3 apart.
    target.value =
        tile ? decltype(target.value){TriggerTarget::Tile{index}} : decltype(target.value){TriggerTarget::Ball{index}};
  } else if (*name == "TrackTile") {
    static constexpr FieldSpec kFields[] = {{"track", kRequired}, {"index", kRequired}};
    TriggerTarget::TrackTile track_tile{};
    auto s = klib::read_fields(r, kFields, [&](std::size_t field, ValueReader& r) -> ValueStatus {
      return field == 0 ? r.read(track_tile.track) : r.read(track_tile.index);
    });
    if (!s) return s;
    target.value = track_tile;
  } else {
    return std::unexpected(ValueError::unknown_variant(*name, {"Tile", "TrackTile", "Ball"}));
  }
  return {};
}

void write_value(ValueWriter& w, const TriggerMark& m) {
  w.map(5);
  w.field("target", m.target);
  w.field("forward", m.forward);
  w.field("group", m.group);
  w.field("ball_angle", m.ball_angle);
  w.field("ball_speed", m.ball_speed);
}

ValueStatus read_value(ValueReader& r, TriggerMark& m) {
  // The two ball entries may be missing: the reset leaves them empty, and launch_angle and
  // launch_speed then give 0 and kDefaultBallLaunchSpeed.
  static constexpr FieldSpec kFields[] = {
      {"target", kRequired}, {"forward", kRequired}, {"group", kRequired}, {"ball_angle"}, {"ball_speed"}};
  m = TriggerMark{};
  return klib::read_fields(r, kFields, [&](std::size_t field, ValueReader& r) -> ValueStatus {
    switch (field) {
      case 0: return r.read(m.target);
      case 1: return r.read(m.forward);
      case 2: return r.read(m.group);
      case 3: return r.read(m.ball_angle);
      default: return r.read(m.ball_speed);
    }
  });
}

void write_value(ValueWriter& w, const SceneLayout& s) {
  // A new field needs this count raised, a write below, and an entry in kFields with its case in
  // read_value.
  w.map(21);
  w.key("id");
  write_id(w, s.id);
  w.field("name", s.name);
  w.field("created_at", s.created_at);
  w.field("modified_at", s.modified_at);
  w.field("accessed_at", s.accessed_at);
  w.key("gravity");
  write_vec3(w, s.gravity);
  w.field("scale", s.scale);
  w.key("tile_size");
  write_vec3(w, s.tile_size);
  w.field("tiles", s.tiles);
  w.field("ball_radius", s.ball_radius);
  w.field("ball_density", s.ball_density);
  w.field("balls", s.balls);
  w.field("curve_tracks", s.curve_tracks);
  w.field("camera", s.camera);
  w.field("ambient_light", s.ambient_light);
  w.field("main_light", s.main_light);
  w.field("curve_spacing", s.curve_spacing);
  w.field("curve_angle_offset", s.curve_angle_offset);
  w.field("next_id", s.next_id);
  w.field("triggers", s.triggers);
  w.field("trigger_interval_ms", s.trigger_interval_ms);
}

ValueStatus read_value(ValueReader& r, SceneLayout& s) {
  static constexpr FieldSpec kFields[] = {
      {"id", kRequired},
      {"name", kRequired},
      {"created_at", kRequired},
      {"modified_at", kRequired},
      {"accessed_at", kRequired},
      {"gravity", kRequired},
      {"scale", kRequired},
      {"tile_size", kRequired},
      {"tiles", kRequired},
      {"ball_radius"},
      {"ball_density"},
      {"balls"},
      {"curve_tracks"},
      {"camera"},
      {"ambient_light", kRequired},
      {"main_light", kRequired},
      {"curve_spacing"},
      {"curve_angle_offset"},
      {"next_id"},
      {"triggers"},
      {"trigger_interval_ms"},
  };
  // Without this reset, a missing optional key would leave the caller's old value in place; a
  // record without "triggers", for example, would keep the marks `s` held before.
  s = SceneLayout{};
  return klib::read_fields(r, kFields, [&](std::size_t field, ValueReader& r) -> ValueStatus {
    switch (field) {
      case 0: return read_id(r, s.id);
      case 1: return r.read(s.name);
      case 2: return r.read(s.created_at);
      case 3: return r.read(s.modified_at);
      case 4: return r.read(s.accessed_at);
      case 5: return read_vec3(r, s.gravity);
      case 6: return r.read(s.scale);
      case 7: return read_vec3(r, s.tile_size);
      case 8: return r.read(s.tiles);
      case 9: return r.read(s.ball_radius);
      case 10: return r.read(s.ball_density);
      case 11: return r.read(s.balls);
      case 12: return r.read(s.curve_tracks);
      case 13: return r.read(s.camera);
      case 14: return r.read(s.ambient_light);
      case 15: return r.read(s.main_light);
      case 16: return r.read(s.curve_spacing);
      case 17: return r.read(s.curve_angle_offset);
      // Taken as stored and not compared with the track ids. With the key missing and a track of
      // id 7, next_id stays 0 until assign_track_ids raises it to 7; take_next_track_id called
      // before that would return 1.
      case 18: return r.read(s.next_id);
      case 19: return r.read(s.triggers);
      // Stands for position 20, the last key. A key appended to the table would land here too, so
      // this one then needs a case of its own.
      default: return r.read(s.trigger_interval_ms);
    }
  });
}

std::vector<uint8_t> serialize_scene_layout(const SceneLayout& scene) { return klib::encode_value_document(scene); }

klib::ValueResult<SceneLayout> deserialize_scene_layout(std::span<const uint8_t> record) {
  return klib::decode_value_document<SceneLayout>(record);
}

}  // namespace knockrow
