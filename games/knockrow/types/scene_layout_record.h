#pragma once

// The stored form of a scene: one document of the compact self-describing value encoding holding the
// SceneLayout as a map of its 21 fields in declaration order. A tile's direction and height and a ball's
// height are left out when they equal zero; every other entry is always written. On reading, entries may
// come in any order, unknown keys are skipped, a repeated key fails with "duplicate field `{key}`", and
// the first missing required key fails with "missing field `{key}`"; other keys take a new scene's value.

#include <cstdint>
#include <span>
#include <vector>

#include "games/knockrow/types/scene_layout.h"
#include "klib/serialize/value_codec/value_codec.h"

namespace knockrow {

// Each part of a scene as a value of the encoding (maps with the keys of the stored record). The
// encoding's templates find these through argument-dependent lookup.
void write_value(klib::ValueWriter& w, const DominoTile& tile);
void write_value(klib::ValueWriter& w, const DominoBall& ball);
void write_value(klib::ValueWriter& w, const CurveManualTile& manual);
void write_value(klib::ValueWriter& w, const CurveTrackData& track);
void write_value(klib::ValueWriter& w, const CameraSettings& camera);
void write_value(klib::ValueWriter& w, const TriggerTarget& target);  // a named variant
void write_value(klib::ValueWriter& w, const TriggerMark& mark);
void write_value(klib::ValueWriter& w, const SceneLayout& scene);
klib::ValueStatus read_value(klib::ValueReader& r, DominoTile& tile);
klib::ValueStatus read_value(klib::ValueReader& r, DominoBall& ball);
klib::ValueStatus read_value(klib::ValueReader& r, CurveManualTile& manual);
klib::ValueStatus read_value(klib::ValueReader& r, CurveTrackData& track);
klib::ValueStatus read_value(klib::ValueReader& r, CameraSettings& camera);
klib::ValueStatus read_value(klib::ValueReader& r, TriggerTarget& target);
klib::ValueStatus read_value(klib::ValueReader& r, TriggerMark& mark);
klib::ValueStatus read_value(klib::ValueReader& r, SceneLayout& scene);

// The complete record: the encoding's header, then the map of 21 entries.
std::vector<uint8_t> serialize_scene_layout(const SceneLayout& scene);

// Reads a whole record. Any failure rejects it: no partial scene is produced.
klib::ValueResult<SceneLayout> deserialize_scene_layout(std::span<const uint8_t> record);

}  // namespace knockrow
