#pragma once

// The GPU half of composition layers: the cache texture a layer keeps between frames, and the copy of the
// layer's area out of the offscreen texture into it. Both run inside the frame (render_frame_to_gpu), with the
// layer's record locked by the caller.
//
//   auto state = record.lock();
//   copy_into_layer_cache(encoder, gpu, gpu.targets.opacity_texture, *state);
//   if (const TextureBinding* cache = layer_cache(gpu, *state)) pass.set_bind_group(1, cache->bind_group);

#include "kgpu/kgpu.h"
#include "kgui/ui/ui_context/composition_layer.h"

namespace kgui {

struct UiGpu;

// The record's cache texture, created on first use at the record's cache size in the render texture's format;
// none when the cache has a side of 0 or cannot be made (logged).
const TextureBinding* layer_cache(const UiGpu& gpu, CompositionState& state);

// Copies the layer's area of `source` into its cache: from the area's origin where it lies inside `source`, to
// the cache at the matching offset, so that an area hanging off the left or top edge keeps its place in the
// cache. Nothing when the area and the source do not meet.
void copy_into_layer_cache(kgpu::CommandEncoder& encoder, const UiGpu& gpu, const kgpu::Texture& source,
                           CompositionState& state);

}  // namespace kgui
