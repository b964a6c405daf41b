// Recording one frame of the 3-D scene: the fine and the coarse shadow cascade, then the main pass; whole, or
// in pieces of a band of rows each.

#include <algorithm>
#include <cmath>

#include "games/knockrow/render_3d/render_manager_state.h"
#include "games/knockrow/render_3d/scene_geometry.h"

namespace knockrow {

namespace {

using namespace kgpu;

// Instance tables draw from the static meshes: the tile box (its corners alone in the depth-only passes)
// or the ball.
template <class Table>
void draw_table(RenderPass& pass, const Table& table, const IndexedRange& mesh) {
  if (!table.drawable()) return;
  pass.set_vertex_buffer(1, table.buffer());
  pass.draw_indexed(mesh.index_count, table.count(), mesh.first_index, int32_t(mesh.base_vertex));
}

// Rows [first_row, first_row + rows) of a pass's target. The first band of a pass clears its targets; the
// last resolves the multisampled colour.
struct Band {
  uint32_t first_row = 0;
  uint32_t rows = 0;
  bool first = true;
  bool last = true;
};

Band whole(uint32_t rows) { return Band{0, rows}; }

LoadOp load_of(const Band& band) { return band.first ? LoadOp::Clear : LoadOp::Load; }

void cut_to(RenderPass& pass, const Band& band, uint32_t width, uint32_t height) {
  if (band.first_row != 0 || band.rows != height) pass.set_scissor_rect(0, band.first_row, width, band.rows);
}

void encode_shadow_pass(RenderManagerState& s, CommandEncoder& encoder, Cascade cascade, const Band& band) {
  RenderPass pass =
      encoder.begin_render_pass({.depth_stencil_attachment = RenderPassDepthAttachment{
                                     .view = s.shadow_maps[cascade].view, .depth_load_op = load_of(band)}});
  cut_to(pass, band, kShadowMapSize, kShadowMapSize);
  pass.set_bind_group(0, s.material_groups[kTileMaterial]);
  pass.set_bind_group(1, s.shadow_pass_groups[cascade]);
  pass.set_vertex_buffer(0, s.static_vertex_buffer);
  pass.set_index_buffer(s.index_buffer);
  const InstanceTables& t = s.tables;
  const RenderPipeline& plain = s.pipeline(ScenePipeline::ShadowInstanced);
  const RenderPipeline& colored = s.pipeline(ScenePipeline::ShadowColoredInstanced);
  pass.set_pipeline(plain);
  draw_table(pass, t.tiles, s.mesh_ranges.tile_corners);
  pass.set_pipeline(colored);
  draw_table(pass, t.colored_tiles, s.mesh_ranges.tile_corners);
  pass.set_pipeline(plain);
  draw_table(pass, t.balls, s.mesh_ranges.ball);
  pass.set_pipeline(colored);
  draw_table(pass, t.colored_balls, s.mesh_ranges.ball);
  pass.end();
}

void draw_curve_lines(RenderManagerState& s, RenderPass& pass) {
  pass.set_bind_group(0, s.material_groups[kGroundMaterial]);
  pass.set_pipeline(s.pipeline(ScenePipeline::CurveLine));
  pass.set_vertex_buffer(0, s.curve_line_buffer);
  for (const auto& [first, end] : s.curve_line_ranges) pass.draw(end - first, 1, first);  // cut to what was uploaded
  pass.set_vertex_buffer(0, s.static_vertex_buffer);
}

// The markers' instances are written by the frame's first band; later bands draw what it wrote.
void draw_markers(RenderManagerState& s, RenderPass& pass, const Band& band) {
  if (band.first) {
    std::vector<play_base::ColorInstance> instances;
    {
      auto markers = s.markers->lock();
      instances = marker_instances(*markers, MarkerClock::now());
    }
    s.marker_count = uint32_t(instances.size());
    if (!instances.empty()) write_buffer_logged(s.queue, s.marker_buffer, 0, std::as_bytes(std::span(instances)));
  }
  if (s.marker_count == 0) return;
  pass.set_bind_group(0, s.material_groups[kGroundMaterial]);
  pass.set_pipeline(s.pipeline(ScenePipeline::ClickMarker));
  pass.set_vertex_buffer(1, s.marker_buffer);
  pass.draw(kQuadVertices, s.marker_count, s.mesh_ranges.marker_first);
}

void encode_main_pass(RenderManagerState& s, CommandEncoder& encoder, const Band& band) {
  auto color = s.targets.color.create_view();
  auto resolve = band.last ? s.targets.resolve.create_view() : Result<TextureView>(TextureView{});
  auto depth = s.targets.depth.create_view();
  if (!color || !resolve || !depth) return;  // only a lost device gets here; nothing can be drawn
  RenderPass pass = encoder.begin_render_pass(
      {.color_attachments = {{.view = *color,
                              .resolve_target = *resolve,
                              .load_op = load_of(band),
                              .clear_value = {128.0 / 255.0, 128.0 / 255.0, 128.0 / 255.0, 1.0}}},
       .depth_stencil_attachment = RenderPassDepthAttachment{.view = *depth, .depth_load_op = load_of(band)}});
  cut_to(pass, band, s.target_size.width, s.target_size.height);
  const MeshRanges& r = s.mesh_ranges;
  pass.set_bind_group(1, s.shadow_group);
  pass.set_vertex_buffer(0, s.static_vertex_buffer);
  pass.set_index_buffer(s.index_buffer);

  pass.set_bind_group(0, s.material_groups[kGroundMaterial]);
  pass.set_pipeline(s.pipeline(ScenePipeline::StaticFlat));
  pass.draw(kGroundVertices, 1, r.ground_first);

  if (s.grid_visible) {
    pass.set_pipeline(s.pipeline(ScenePipeline::Grid));
    pass.set_vertex_buffer(1, s.grid_buffer);
    pass.draw(kQuadVertices, 1, r.grid_first);
  }
  if (s.curve_line_count > 0) draw_curve_lines(s, pass);
  draw_markers(s, pass, band);

  const InstanceTables& t = s.tables;
  pass.set_bind_group(0, s.material_groups[kTileMaterial]);
  pass.set_pipeline(s.pipeline(ScenePipeline::Flat));
  draw_table(pass, t.tiles, r.tile);
  pass.set_pipeline(s.pipeline(ScenePipeline::Colored));
  draw_table(pass, t.colored_tiles, r.tile);

  pass.set_bind_group(0, s.material_groups[kBallMaterial]);
  pass.set_pipeline(s.pipeline(ScenePipeline::Curve));
  draw_table(pass, t.balls, r.ball);
  pass.set_pipeline(s.pipeline(ScenePipeline::ColoredCurve));
  draw_table(pass, t.colored_balls, r.ball);

  if (s.trigger_count > 0) {
    pass.set_bind_group(0, s.material_groups[kGroundMaterial]);
    pass.set_pipeline(s.pipeline(ScenePipeline::TriggerMarker));
    pass.set_vertex_buffer(0, s.trigger_buffer);
    pass.draw(s.trigger_count);
  }
  pass.end();
}

// Buffers the edit side finished since the last frame; one frame draws one set in every pass.
void take_pending(RenderManagerState& s) {
  s.tables.tiles.take_pending();
  s.tables.colored_tiles.take_pending();
  s.tables.balls.take_pending();
  s.tables.colored_balls.take_pending();
}

uint32_t bands_of(uint32_t rows, uint32_t band_rows) {
  return std::max<uint32_t>(1, (rows + band_rows - 1) / band_rows);
}

// Band `i` of a pass over `rows` rows in bands of `band_rows`.
Band band_of(uint32_t rows, uint32_t band_rows, uint32_t i) {
  const uint32_t first = i * band_rows;
  return Band{first, std::min(band_rows, rows - first), i == 0, first + band_rows >= rows};
}

}  // namespace

void encode_frame(RenderManagerState& s, CommandEncoder& encoder) {
  take_pending(s);
  encode_shadow_pass(s, encoder, kFine, whole(kShadowMapSize));
  encode_shadow_pass(s, encoder, kCoarse, whole(kShadowMapSize));
  encode_main_pass(s, encoder, whole(s.target_size.height));
}

uint32_t frame_piece_count(const RenderManagerState& s) {
  return 2 * bands_of(kShadowMapSize, kShadowBandRows) + bands_of(s.target_size.height, kMainBandRows);
}

void encode_frame_piece(RenderManagerState& s, CommandEncoder& encoder, uint32_t piece) {
  const uint32_t shadow_bands = bands_of(kShadowMapSize, kShadowBandRows);
  if (piece == 0) take_pending(s);
  if (piece < 2 * shadow_bands) {
    const auto cascade = Cascade(piece / shadow_bands);
    encode_shadow_pass(s, encoder, cascade, band_of(kShadowMapSize, kShadowBandRows, piece % shadow_bands));
    return;
  }
  encode_main_pass(s, encoder, band_of(s.target_size.height, kMainBandRows, piece - 2 * shadow_bands));
}

play_base::ColorInstance grid_instance(const RenderManagerState& s) {
  const float c = s.grid_cell;
  const glm::vec3 p = s.camera_state.position;
  play_base::ColorInstance g;
  g.trans = glm::mat4(1.0f);
  g.trans[0][0] = c;
  g.trans[1][1] = 16384.0f;  // the fade extent the grid shader reads, in cells: beyond the quad
  g.trans[2][2] = c;
  g.trans[3] = glm::vec4(std::round(p.x / c) * c, s.grid_height + 0.1f * c, std::round(p.z / c) * c, 1.0f);
  g.color = {0.05f, 0.55f, 0.75f, 1.0f};
  return g;
}

}  // namespace knockrow
