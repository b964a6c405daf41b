#pragma once

// TextureBinding: a bind group that draw ops sample, shared by the recordings that use it. Bitmap is a
// standalone texture (images, alpha bitmaps, large glyphs); GlyphArray is a glyph atlas's 2-D array texture.
// A recording keeps its bindings alive until the frame's arrays are cleared, so replacing an atlas never
// pulls a texture from under a recorded frame.

#include <cstdint>
#include <memory>

#include "kgpu/binding.h"
#include "kgpu/resources.h"

namespace kgui {

enum class TextureBindingKind : uint8_t { Bitmap = 0, GlyphArray = 1 };

struct TextureBinding {
  kgpu::BindGroup bind_group;
  TextureBindingKind kind = TextureBindingKind::Bitmap;
};

// A standalone bitmap texture and the binding its ops sample (gpu/alpha_bitmap.h makes them).
struct BitmapTexture {
  kgpu::Texture texture;
  std::shared_ptr<const TextureBinding> binding;
};

}  // namespace kgui
