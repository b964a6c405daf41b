/*
 * Builds what a 3-D frame of one scene needs and gives access to it under a lock. Creation runs
 * one way: the target size, programs, camera matrices, meshes and shadow cascades come first, then
 * buffers, instance tables, textures and the bind groups that tie them together, and last the
 * state that holds them. The first GPU error ends it through RM_TRY and is all the caller gets.
 * The other methods lock the shared state for one call, and either pass it to the frame encoding
 * functions or return a copy of one field.
 */
#include "games/knockrow/render_3d/render_manager.h"

#include <cmath>
#include <limits>
#include <optional>

#include "games/knockrow/render_3d/render_manager_state.h"
#include "games/knockrow/render_3d/scene_geometry.h"
#include "games/play_base/shape_utils/sphere_mesh.h"

namespace knockrow {

namespace {

using namespace kgpu;
using play_base::MeshVertex;

// Unwraps a GPU result into `var`, or returns its error from the enclosing function.
#define RM_TRY(var, expr)                                          \
  auto var##_result = (expr);                                      \
  if (!var##_result) return std::unexpected(var##_result.error()); \
  auto var = std::move(*var##_result)

// The span points into `value`, so a temporary passed here must be used up within the same full
// expression, as the buffer_with calls in create do.
template <class T>
std::span<const std::byte> bytes_of(const T& value) {
  return std::as_bytes(std::span(&value, 1));
}

// CopyDst is added to whatever usage is asked for, so that the contents can be overwritten later
// without a new buffer and new bind groups.
Result<Buffer> buffer_with(const Device& device, std::span<const std::byte> contents, BufferUsage usage) {
  return device.create_buffer_init({.contents = contents, .usage = usage | BufferUsage::CopyDst});
}

Result<Buffer> zero_buffer(const Device& device, size_t size) {
  const std::vector<std::byte> zeros(size);
  return buffer_with(device, zeros, BufferUsage::Vertex);
}

struct StaticMeshes {
  std::vector<MeshVertex> vertices;
  std::vector<uint32_t> indices;
  MeshRanges ranges;
};

// Packs all fixed meshes into one vertex and one index list, so that a frame can draw them from a
// single pair of buffers; the ranges record where each begins.
StaticMeshes static_meshes(glm::vec3 camera_pos, glm::vec3 tile_size) {
  StaticMeshes m;
  auto append = [&](std::span<const MeshVertex> mesh) {
    const auto first = uint32_t(m.vertices.size());
    m.vertices.insert(m.vertices.end(), mesh.begin(), mesh.end());
    return first;
  };
  auto append_indexed = [&](std::span<const MeshVertex> mesh, std::span<const uint32_t> indices) {
    // Braces evaluate left to right, and the index count is read before the insert below, so the
    // range starts where this mesh's indices will go. The indices are copied unchanged and stay
    // relative to their own mesh; a draw has to add the first vertex that append returns.
    const IndexedRange r{uint32_t(m.indices.size()), uint32_t(indices.size()), append(mesh)};
    m.indices.insert(m.indices.end(), indices.begin(), indices.end());
    return r;
  };
  m.ranges.ground_first = append(ground_mesh(camera_pos.x, camera_pos.z));
  const TileBoxMesh tile = tile_box_mesh(tile_size);
  m.ranges.tile = append_indexed(tile.faces, tile.face_indices);
  m.ranges.tile_corners = append_indexed(tile.corners, tile.corner_indices);
  std::vector<MeshVertex> ball_vertices;
  std::vector<uint32_t> ball_indices;
  play_base::sphere_vertices(ball_vertices);
  play_base::sphere_indices(ball_indices);
  m.ranges.ball = append_indexed(ball_vertices, ball_indices);
  m.ranges.grid_first = append(ground_quad_mesh(4096.0f));
  m.ranges.marker_first = append(ground_quad_mesh(1.0f));
  return m;
}

// The depth texture is drawn in a shadow pass and sampled in the main pass, hence both usages.
// With a compare function the sampler yields the outcome of a depth test (reference less than
// stored), not the depth itself.
Result<ShadowMap> shadow_map(const Device& device) {
  RM_TRY(texture, device.create_texture({.size = {kShadowMapSize, kShadowMapSize, 1},
                                         .format = TextureFormat::Depth32Float,
                                         .usage = TextureUsage::RenderAttachment | TextureUsage::TextureBinding}));
  RM_TRY(view, texture.create_view());
  RM_TRY(sampler, device.create_sampler({.compare = CompareFunction::Less}));
  return ShadowMap{texture, view, sampler};
}

// The textures a frame draws into and that nothing outside the render manager reads but the resolved image.
struct FrameTextures {
  play_base::MainTargets targets;
  std::array<ShadowMap, 2> shadow_maps;
};

Result<FrameTextures> new_frame_textures(const Device& device, play_base::TargetSize size,
                                         TextureUsage extra_resolve_usage) {
  RM_TRY(targets, play_base::create_main_targets(device, kSceneColorFormat, kSceneSampleCount, size.width, size.height,
                                                 extra_resolve_usage));
  RM_TRY(fine_map, shadow_map(device));
  RM_TRY(coarse_map, shadow_map(device));
  return FrameTextures{std::move(targets), {std::move(fine_map), std::move(coarse_map)}};
}

// The scene's items all go into the plain tables and the coloured ones start empty. Both lists
// keep the scene's order, on which the instance keys rest.
Result<InstanceTables> instance_tables(const Device& device, const SceneLayout& scene) {
  std::vector<play_base::TilePlacement> tiles;
  tiles.reserve(scene.tiles.size());
  for (const DominoTile& t : scene.tiles) tiles.push_back({t.pos_xz.x, t.pos_xz.y, t.direction, t.height});
  std::vector<play_base::BallPlacement> balls;
  balls.reserve(scene.balls.size());
  for (const DominoBall& b : scene.balls) balls.push_back({b.pos_xz.x, b.pos_xz.y, b.height, b.radius});
  RM_TRY(plain_tiles, PlainTable::from_tiles(device, tiles, 0, scene.tile_size.y));
  RM_TRY(colored_tiles, ColorTable::new_empty(device));
  RM_TRY(plain_balls, PlainTable::from_balls(device, balls, 0));
  RM_TRY(colored_balls, ColorTable::new_empty(device));
  return InstanceTables{std::move(plain_tiles), std::move(colored_tiles), std::move(plain_balls),
                        std::move(colored_balls)};
}

// The position here is also the index into the material buffers and material bind groups, so a
// reordering must reach every user of those arrays.
constexpr PbrMaterialUniform kMaterials[3] = {
    {{0.76f, 0.76f, 0.76f, 1.0f}, {0.0f, 0.8f, 1.0f, 0.0f}},   // ground, and the overlays
    {{0.81f, 0.78f, 0.68f, 1.0f}, {0.0f, 0.6f, 1.0f, 0.0f}},   // tiles
    {{0.62f, 0.40f, 0.21f, 1.0f}, {0.0f, 0.35f, 1.0f, 0.0f}},  // balls
};

}  // namespace

// Works in double because a float cannot hold the largest uint32_t exactly, and tests the range
// before the cast because converting an out-of-range value is undefined. 220 units at scale 2 give
// 440; infinity gives the maximum.
uint32_t view_pixels(float units, float scale) {
  const double px = std::round(double(units) * double(scale));
  if (!(px > 0.0)) return 0;  // negative or NaN
  return px >= double(std::numeric_limits<uint32_t>::max()) ? std::numeric_limits<uint32_t>::max() : uint32_t(px);
}

Result<RenderManager> RenderManager::create(const ViewGpuContext& ctx, ViewRect rect, const SceneLayout& scene,
                                            TextureUsage extra_resolve_usage, std::optional<RenderManager> previous) {
  const Device& device = ctx.device;
  // The aspect ratio and the targets both use this clamped size, not the rectangle, so the
  // projection fits the image really drawn.
  const play_base::TargetSize size =
      play_base::clamp_target_size(device, view_pixels(rect.width(), ctx.scale), view_pixels(rect.height(), ctx.scale));

  RM_TRY(programs, scene_programs(device));
  // Refers into `programs`, and is last used before `programs` moves into the state.
  const SceneLayouts& layouts = programs->layouts;
  const play_base::CameraMatrices camera_state = play_base::camera_matrices(
      eye_position(scene.camera), scene.camera.yaw, scene.camera.pitch, float(size.width) / float(size.height));
  const StaticMeshes meshes = static_meshes(scene.camera.pos, scene.tile_size);
  // Derived from the same matrices as the camera uniform, so shadows and view agree from the first
  // frame.
  const Cascades cascades = shadow_cascades(camera_state);

  RM_TRY(env_buffer, buffer_with(device, bytes_of(extended_uniform(camera_state)), BufferUsage::Uniform));
  RM_TRY(vertex_buffer, buffer_with(device, std::as_bytes(std::span(meshes.vertices)), BufferUsage::Vertex));
  RM_TRY(index_buffer, buffer_with(device, std::as_bytes(std::span(meshes.indices)), BufferUsage::Index));
  play_base::ColorInstance grid;
  grid.color = {0.05f, 0.55f, 0.75f, 1.0f};
  RM_TRY(grid_buffer, buffer_with(device, bytes_of(grid), BufferUsage::Vertex));
  const std::array<play_base::ColorInstance, kMarkerSlots> no_markers{};
  RM_TRY(marker_buffer, buffer_with(device, std::as_bytes(std::span(no_markers)), BufferUsage::Vertex));
  // Allocated at the full cap: curve_line_mesh never returns more vertices than this, so new lines
  // fit without a new buffer. The trigger buffer follows the same rule.
  RM_TRY(curve_line_buffer, zero_buffer(device, size_t(kCurveLineVertexCap) * sizeof(CurveLineVertex)));
  RM_TRY(trigger_buffer, zero_buffer(device, size_t(kTriggerVertexCap) * sizeof(TriggerVertex)));
  RM_TRY(fine_buffer, buffer_with(device, bytes_of(cascades.fine), BufferUsage::Uniform));
  RM_TRY(coarse_buffer, buffer_with(device, bytes_of(cascades.coarse), BufferUsage::Uniform));
  std::array<Buffer, 3> material_buffers;
  for (size_t i = 0; i < 3; ++i) {
    RM_TRY(buffer, buffer_with(device, bytes_of(kMaterials[i]), BufferUsage::Uniform));
    material_buffers[i] = buffer;
  }

  RM_TRY(tables, instance_tables(device, scene));
  // Made after the buffers and tables: a new texture's zero fill rides on the device's next submit, which is then
  // more likely this render manager's own first frame than a frame of the window's.
  std::optional<FrameTextures> textures;
  if (previous) {
    const RenderManagerState& old = *previous->v_->lock();
    const TextureUsage wanted = TextureUsage::RenderAttachment | TextureUsage::TextureBinding | extra_resolve_usage;
    // The resolve usage has to match exactly: a texture made without CopySrc cannot be read back
    // later. The shadow maps have one fixed size, but are taken over only together with the
    // targets.
    if (old.device == device && old.target_size.width == size.width && old.target_size.height == size.height &&
        old.targets.resolve.usage() == wanted) {
      textures = FrameTextures{old.targets, old.shadow_maps};
    }
    // Textures that suit are already held by `textures`. Otherwise letting go here, before new
    // ones are made, allows the old ones to be freed first, provided no other copy shares that
    // state.
    previous.reset();
  }
  if (!textures) {
    RM_TRY(made, new_frame_textures(device, size, extra_resolve_usage));
    textures = std::move(made);
  }
  // These are references into `textures`, so the copy pipeline below must read targets.resolve
  // before the targets move into the state.
  auto& [targets, shadow_maps] = *textures;
  auto& [fine_map, coarse_map] = shadow_maps;

  RM_TRY(shadow_group, device.create_bind_group({.layout = layouts.shadow,
                                                 .entries = {{0, BufferBinding{fine_buffer}},
                                                             {1, fine_map.view},
                                                             {2, fine_map.sampler},
                                                             {3, BufferBinding{coarse_buffer}},
                                                             {4, coarse_map.view},
                                                             {5, coarse_map.sampler}}}));
  std::array<BindGroup, 2> shadow_pass_groups;
  // A shadow pass binds only its cascade's uniform. The group above also holds the maps, and a
  // pass cannot sample the depth texture it is drawing into.
  for (Cascade c : {kFine, kCoarse}) {
    RM_TRY(group,
           device.create_bind_group({.layout = layouts.shadow_pass,
                                     .entries = {{0, BufferBinding{c == kFine ? fine_buffer : coarse_buffer}}}}));
    shadow_pass_groups[c] = group;
  }
  std::array<BindGroup, 3> material_groups;
  // All three groups share env_buffer, so one write to it changes the camera for every material.
  for (size_t i = 0; i < 3; ++i) {
    RM_TRY(group, device.create_bind_group(
                      {.layout = layouts.material,
                       .entries = {{0, BufferBinding{env_buffer}}, {1, BufferBinding{material_buffers[i]}}}}));
    material_groups[i] = group;
  }

  // Takes the tables' shared parts, which must happen before the tables move into the state; the
  // handle and the renderer then work on the same ones.
  auto edit = std::make_shared<RenderManagerEditHandle>(play_base::GpuPair(ctx.device, ctx.queue),
                                                        tables.tiles.shared(), tables.colored_tiles.shared(),
                                                        tables.balls.shared(), tables.colored_balls.shared());
  RM_TRY(copy_to_ui, CopyToUiPipeline::create(ctx, rect, targets.resolve));

  // Every step that can fail lies above, so no error can leave a half-filled state.
  RenderManagerState s(std::move(tables), std::move(copy_to_ui));
  s.device = device;
  s.queue = ctx.queue;
  s.edit = std::move(edit);
  s.targets = std::move(targets);
  s.target_size = size;
  s.env_buffer = env_buffer;
  s.material_buffers = material_buffers;
  s.shadow_buffers = {fine_buffer, coarse_buffer};
  s.shadow_maps = shadow_maps;
  s.static_vertex_buffer = vertex_buffer;
  s.index_buffer = index_buffer;
  s.mesh_ranges = meshes.ranges;
  s.grid_buffer = grid_buffer;
  // The smaller horizontal side sets the cell: sides of 0.01 and 0.03 give 0.01.
  s.grid_cell = std::min(scene.tile_size.x, scene.tile_size.z);
  s.marker_buffer = marker_buffer;
  // The markers have a shared pointer and a lock of their own, so code that works on them need not
  // hold the render state's lock.
  s.markers = std::make_shared<klib::TinyLock<MarkerState>>();
  s.curve_line_buffer = curve_line_buffer;
  s.trigger_buffer = trigger_buffer;
  s.programs = std::move(programs);
  s.material_groups = material_groups;
  s.shadow_group = shadow_group;
  s.shadow_pass_groups = shadow_pass_groups;
  s.camera = scene.camera;
  s.camera_state = camera_state;
  return RenderManager(std::make_shared<klib::TinyLock<RenderManagerState>>(std::move(s)));
}

// The lock guard is a temporary that lives to the end of the full expression, so the lock covers
// the whole recording.
void RenderManager::render(CommandEncoder& encoder) const { encode_frame(*v_->lock(), encoder); }

uint32_t RenderManager::frame_pieces() const { return frame_piece_count(*v_->lock()); }

// The lock is held for one piece, not for the run of pieces, so other calls can change the state
// in between.
void RenderManager::render_piece(CommandEncoder& encoder, uint32_t piece) const {
  encode_frame_piece(*v_->lock(), encoder, piece);
}

std::shared_ptr<RenderManagerEditHandle> RenderManager::edit_handle() const { return v_->lock()->edit; }

// Returns the handle of the present texture; a resize can replace the targets, so ask again after
// one.
Texture RenderManager::resolve_texture() const { return v_->lock()->targets.resolve; }

play_base::TargetSize RenderManager::target_size() const { return v_->lock()->target_size; }

play_base::CameraMatrices RenderManager::camera_state() const { return v_->lock()->camera_state; }

// The frame goes into the encoder first because the copy reads its resolved image. render takes
// and releases the lock itself, and the copy then takes it anew.
void copy_to_ui_pass(const RenderManager& render, CommandEncoder& encoder, const TextureView& ui_target) {
  render.render(encoder);
  render.v_->lock()->copy_to_ui.encode(encoder, ui_target);
}

#undef RM_TRY

}  // namespace knockrow
