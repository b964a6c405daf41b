// The GPU half of the glyph atlases: the texture array, uploads and copies.

#include <algorithm>

#include "kgui/text/font/glyph_atlas.h"
#include "klib/macros/logger.h"

namespace kgui {
namespace {

constexpr const char* kAtlasLogTarget = "kgui::text::font";

void log_failure(const char* what, const kgpu::Error& error) {
  KLOG_ERROR(kAtlasLogTarget, "Failed to {}: {}", what, error.message);
}

// Finishing and submitting can each fail; either failure is logged under `what` and not returned,
// so callers carry on as if the work had been queued.
void submit(const GlyphGpu& gpu, kgpu::CommandEncoder encoder, const char* what) {
  auto commands = encoder.finish();
  if (!commands) return log_failure(what, commands.error());
  if (auto done = gpu.queue->submit(std::move(*commands)); !done) log_failure(what, done.error());
}

}  // namespace

// The entry numbers, 0 for the view and 1 for the sampler, have to match `glyph_array_layout`.
// Errors go back to the caller, which does the logging.
kgpu::Result<kgpu::BindGroup> create_glyph_atlas_bind_group(const GlyphGpu& gpu, const kgpu::TextureView& view) {
  auto sampler = gpu.device->create_sampler({.label = "glyph atlas array sampler",
                                             .mag_filter = kgpu::FilterMode::Linear,
                                             .min_filter = kgpu::FilterMode::Linear,
                                             .mipmap_filter = kgpu::FilterMode::Nearest});
  if (!sampler) return std::unexpected(sampler.error());
  return gpu.device->create_bind_group({.label = "glyph atlas array bindgroup",
                                        .layout = *gpu.glyph_array_layout,
                                        .entries = {{0, view}, {1, *sampler}}});
}

// Reserves the slot first and uploads second, so placement works the same without a GPU or before
// the texture exists. `bytes` must hold at least width x height x bytes per pixel, with no padding
// between rows.
std::optional<AtlasPlacement> GlyphAtlas::allocate_and_upload(uint32_t width, uint32_t height,
                                                              std::span<const uint8_t> bytes, const GlyphGpu* gpu) {
  auto slot = allocate(width, height);
  if (!slot || !gpu || !texture || width == 0 || height == 0) return slot;
  const uint32_t bpp = bytes_per_pixel();
  // A 10 x 20 RGBA glyph has 40 bytes per row and sends the first 800 bytes to layer `page`.
  auto written = gpu->queue->write_texture(
      {texture, {slot->x, slot->y, slot->page}}, std::as_bytes(bytes.first(size_t{width} * height * bpp)),
      {.bytes_per_row = width * bpp, .rows_per_image = height}, {width, height, 1});
  if (!written) log_failure("upload a glyph", written.error());
  return slot;
}

// Builds the texture, view and bind group in locals and assigns the members last, so an early
// return on failure leaves the old texture and binding in use together. Layers keep their numbers,
// so placements on the layers that remain stay valid.
void GlyphAtlas::rebuild(const GlyphGpu* gpu, uint32_t layers, uint32_t old_layers) {
  if (!gpu) {
    // A record-only context: ops still name the atlas by its binding.
    binding = std::make_shared<const TextureBinding>(TextureBinding{{}, TextureBindingKind::GlyphArray});
    return;
  }
  auto created = gpu->device->create_texture(
      {.label = "glyph atlas array",
       .size = {page_size, page_size, layers},
       .format = is_rgba ? kgpu::TextureFormat::Rgba8Unorm : kgpu::TextureFormat::R8Unorm,
       .usage = kgpu::TextureUsage::CopySrc | kgpu::TextureUsage::CopyDst | kgpu::TextureUsage::TextureBinding});
  if (!created) return log_failure("create a glyph atlas", created.error());
  if (texture) {
    auto encoder = gpu->device->create_command_encoder({.label = "glyph atlas rebuild"});
    if (!encoder) return log_failure("copy a glyph atlas", encoder.error());
    // Going from 2 layers to 4 copies layers 0 and 1; going from 4 to 2 copies the same two and
    // drops the rest, so no glyph may still live in layers 2 and 3.
    for (uint32_t i = 0; i < std::min(layers, old_layers); ++i) {
      encoder->copy_texture_to_texture({texture, {0, 0, i}}, {*created, {0, 0, i}}, {page_size, page_size, 1});
    }
    submit(*gpu, std::move(*encoder), "copy a glyph atlas");
  }
  // A 2-D-array view even for one layer: the glyph pipelines sample an array.
  auto view = created->create_view({.dimension = kgpu::TextureViewDimension::D2Array});
  if (!view) return log_failure("view a glyph atlas", view.error());
  auto group = create_glyph_atlas_bind_group(*gpu, *view);
  if (!group) return log_failure("bind a glyph atlas", group.error());
  texture = std::move(*created);
  // A new shared object, not a change in place: whoever still holds the old pointer keeps the old
  // bind group.
  binding = std::make_shared<const TextureBinding>(TextureBinding{std::move(*group), TextureBindingKind::GlyphArray});
}

// `from` gives the size and `to` only the position. Both slots must still be reserved here, or the
// copy could overwrite another glyph.
void GlyphAtlas::copy_slot(const AtlasPlacement& from, const AtlasPlacement& to, const GlyphGpu* gpu) {
  if (!gpu || !texture || from.width == 0 || from.height == 0) return;
  auto encoder = gpu->device->create_command_encoder({.label = "glyph atlas compaction"});
  if (!encoder) return log_failure("move a glyph", encoder.error());
  encoder->copy_texture_to_texture({texture, {from.x, from.y, from.page}}, {texture, {to.x, to.y, to.page}},
                                   {from.width, from.height, 1});
  submit(*gpu, std::move(*encoder), "move a glyph");
}

}  // namespace kgui
