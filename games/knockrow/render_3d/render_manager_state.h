#pragma once

// What a render manager holds, behind its spin lock. Shared by the files that build, draw and change it.

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "games/knockrow/render_3d/copy_to_ui.h"
#include "games/knockrow/render_3d/edit_handle.h"
#include "games/knockrow/render_3d/markers.h"
#include "games/knockrow/render_3d/overlays.h"
#include "games/knockrow/render_3d/render_types.h"
#include "games/knockrow/render_3d/scene_pipelines.h"
#include "games/knockrow/types/scene_layout.h"
#include "games/play_base/render_utils/camera.h"
#include "games/play_base/render_utils/main_targets.h"

namespace knockrow {

inline constexpr uint32_t kShadowMapSize = 2048;

// An indexed mesh in the static buffers: its indices' place in the index buffer, its vertices' in the vertex buffer.
struct IndexedRange {
  uint32_t first_index = 0;
  uint32_t index_count = 0;
  uint32_t base_vertex = 0;
};

// Where each mesh lies in the static vertex buffer (and, for the tile and the ball, the index buffer).
struct MeshRanges {
  uint32_t ground_first = 0;
  IndexedRange tile;
  IndexedRange tile_corners;  // the tile's triangles over its 8 corners, for the depth-only passes
  IndexedRange ball;
  uint32_t grid_first = 0;
  uint32_t marker_first = 0;
};
inline constexpr uint32_t kQuadVertices = 6;

// The render halves of the four instance tables.
struct InstanceTables {
  PlainTable tiles;
  ColorTable colored_tiles;
  PlainTable balls;
  ColorTable colored_balls;
};

struct ShadowMap {
  kgpu::Texture texture;
  kgpu::TextureView view;
  kgpu::Sampler sampler;
};

enum Material : uint8_t { kGroundMaterial, kTileMaterial, kBallMaterial };
enum Cascade : uint8_t { kFine, kCoarse };

struct RenderManagerState {
  RenderManagerState(InstanceTables tables, CopyToUiPipeline copy_to_ui)
      : tables(std::move(tables)), copy_to_ui(std::move(copy_to_ui)) {}

  kgpu::Device device;
  kgpu::Queue queue;
  std::shared_ptr<RenderManagerEditHandle> edit;
  InstanceTables tables;

  play_base::MainTargets targets;
  play_base::TargetSize target_size;
  CopyToUiPipeline copy_to_ui;

  kgpu::Buffer env_buffer;
  std::array<kgpu::Buffer, 3> material_buffers;  // by Material
  std::array<kgpu::Buffer, 2> shadow_buffers;    // by Cascade
  std::array<ShadowMap, 2> shadow_maps;          // by Cascade

  kgpu::Buffer static_vertex_buffer;
  kgpu::Buffer index_buffer;
  MeshRanges mesh_ranges;

  kgpu::Buffer grid_buffer;
  bool grid_visible = false;
  float grid_height = 0.0f;
  float grid_cell = 0.0f;

  kgpu::Buffer marker_buffer;  // kMarkerSlots ColorInstances
  uint32_t marker_count = 0;   // written by the frame's first band
  SharedMarkers markers;

  kgpu::Buffer curve_line_buffer;
  uint32_t curve_line_count = 0;
  std::vector<std::pair<uint32_t, uint32_t>> curve_line_ranges;  // first and end vertex of each line

  kgpu::Buffer trigger_buffer;
  uint32_t trigger_count = 0;

  std::shared_ptr<const ScenePrograms> programs;
  std::array<kgpu::BindGroup, 3> material_groups;     // group 0, by Material
  kgpu::BindGroup shadow_group;                       // group 1 of the main pass
  std::array<kgpu::BindGroup, 2> shadow_pass_groups;  // group 1 of the shadow passes, by Cascade

  CameraSettings camera;
  play_base::CameraMatrices camera_state;

  const kgpu::RenderPipeline& pipeline(ScenePipeline p) const { return programs->pipelines[size_t(p)]; }
};

// Records the frame into `encoder` (frame.cc).
void encode_frame(RenderManagerState& s, kgpu::CommandEncoder& encoder);

// The frame in pieces (frame.cc): each cascade's shadow map in bands of kShadowBandRows rows, then the main pass
// in bands of kMainBandRows rows. Band edges fall on the edges of the software rasteriser's 64-row tiles: across
// an edge inside a tile its interpolation differs in the last bit, and the pieces would not leave the whole
// frame's image.
inline constexpr uint32_t kShadowBandRows = 512;
inline constexpr uint32_t kMainBandRows = 64;
uint32_t frame_piece_count(const RenderManagerState& s);
void encode_frame_piece(RenderManagerState& s, kgpu::CommandEncoder& encoder, uint32_t piece);

// The grid instance for the state's camera, cell and height.
play_base::ColorInstance grid_instance(const RenderManagerState& s);

}  // namespace knockrow
