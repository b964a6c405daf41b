/*
 * Turns SVG text into shared masks, and masks into shared textures, by looking in a registry first
 * and building on a miss. The texture step takes the raster step's handle as part of its key.
 */
#include "kgui/ui/ui_widgets/ui_icon/icon_registry.h"

#include <cmath>

#include "kgui/ui/ui_context/gpu/alpha_bitmap.h"
#include "kgui/ui/ui_context/gpu/ui_pipelines.h"
#include "kgui/ui/ui_widgets/ui_icon/svg_icon.h"
#include "klib/macros/logger.h"

namespace kgui {

uint32_t icon_px_size(float logical_size, float scale) {
  const double n = std::round(static_cast<double>(logical_size) * scale);  // halves away from zero
  uint32_t px = 0;
  // Range checks come before the cast, because converting a double outside the integer's range is
  // undefined.
  if (n >= 4294967295.0) {
    px = UINT32_MAX;
  } else if (n > 0) {  // false for NaN
    px = static_cast<uint32_t>(n);
  }
  return px == 0 ? 8 : px;
}

IconRasterHandle icon_raster(std::span<const uint8_t> svg, uint32_t px_size) {
  if (auto found = IconRasterRegistry::lookup(IconRasterKeyRef{px_size, svg})) return std::move(*found);
  IconRaster raster{px_size, std::vector<uint8_t>()};
  // The parser writes straight into the mask inside the raster; on failure the error takes its
  // place.
  if (auto parsed = SvgIcon::parse(svg, px_size, *raster.coverage); !parsed) {
    raster.coverage = std::unexpected(std::move(parsed.error()));
  }
  return IconRasterRegistry::insert(IconRasterKey{px_size, std::vector<uint8_t>(svg.begin(), svg.end())},
                                    std::move(raster));
}

std::optional<IconTextureHandle> icon_texture(const UiGpu& gpu, const IconRasterHandle& raster) {
  if (!raster->coverage) return std::nullopt;
  IconTextureKey key{gpu.texture_token, raster};
  if (auto found = IconTextureRegistry::lookup(key)) return std::move(*found);
  auto texture =
      create_alpha_bitmap({gpu.device, gpu.queue, gpu.bitmap_texture_layout}, raster->px_size, *raster->coverage);
  // Unlike a failed raster, a failed texture is not registered, so the next call tries to create
  // it again.
  if (!texture) {
    KLOG_ERROR("kgui::ui::ui_widgets::ui_icon", "icon texture of {} px: {}", raster->px_size, texture.error().message);
    return std::nullopt;
  }
  return IconTextureRegistry::insert(std::move(key), std::move(*texture));
}

}  // namespace kgui
