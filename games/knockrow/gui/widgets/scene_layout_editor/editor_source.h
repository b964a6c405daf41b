#pragma once

// What the scene editor opens: a stored scene with its row, a copy of one (no row until its first save), or,
// as an absent source, a new scene, which opens with one tile at the origin.
//
//   open(EditorSource{row, scene});   // a stored scene
//   open(std::nullopt);               // a new scene

#include <cstdint>
#include <optional>

#include "games/knockrow/types/scene_layout.h"

namespace knockrow::gui {

struct EditorSource {
  std::optional<uint64_t> row;
  SceneLayout scene;
};

}  // namespace knockrow::gui
