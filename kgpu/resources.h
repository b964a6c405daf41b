#pragma once

// Buffers, textures, texture views and samplers. All are reference-counted handles: copies share one
// object, which is destroyed when the last handle is gone and the GPU has finished every submission
// that used it. A default-constructed handle is empty (false).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "kgpu/error.h"
#include "kgpu/handle.h"
#include "kgpu/types.h"

namespace kgpu {

namespace detail {
struct BufferImpl;
struct TextureImpl;
struct TextureViewImpl;
struct SamplerImpl;
}  // namespace detail

struct BufferDesc {
  std::string label;
  std::uint64_t size = 0;  // 0 is allowed: such a buffer exists but is never bound
  BufferUsage usage = BufferUsage::None;
};

// Called inside Device::poll once a map request has completed or failed.
using MapCallback = std::move_only_function<void(Result<void>)>;

class Buffer : public Handle<detail::BufferImpl> {
 public:
  using Handle::Handle;

  std::uint64_t size() const;
  BufferUsage usage() const;
  const std::string& label() const;

  // Maps [offset, offset + size) of a MapRead buffer for reading once all work submitted so far is
  // done; the callback fires inside a later Device::poll. The bytes stay readable through
  // mapped_range until unmap. The buffer must not be used by a submit while mapped or pending.
  void map_async(std::uint64_t offset, std::uint64_t size, MapCallback callback) const;
  // The mapped bytes, or an empty span when the buffer is not mapped.
  std::span<const std::byte> mapped_range() const;
  void unmap() const;
};

struct TextureDesc {
  std::string label;
  Extent3d size;                   // depth_or_array_layers > 1 makes a 2-D array
  std::uint32_t sample_count = 1;  // 1 or 4
  TextureFormat format = TextureFormat::Rgba8Unorm;
  TextureUsage usage = TextureUsage::None;
};

struct TextureViewDesc {
  std::string label;
  // Default: D2 for a single-layer texture, D2Array for an array.
  std::optional<TextureViewDimension> dimension;
  std::uint32_t base_array_layer = 0;
  std::optional<std::uint32_t> array_layer_count;  // default: the layers from the base on
};

class TextureView;

class Texture : public Handle<detail::TextureImpl> {
 public:
  using Handle::Handle;

  Extent3d size() const;
  std::uint32_t width() const { return size().width; }
  std::uint32_t height() const { return size().height; }
  std::uint32_t sample_count() const;
  TextureFormat format() const;
  TextureUsage usage() const;
  const std::string& label() const;

  Result<TextureView> create_view(const TextureViewDesc& desc = {}) const;
};

class TextureView : public Handle<detail::TextureViewImpl> {
 public:
  using Handle::Handle;

  Texture texture() const;
};

// Every sampler clamps to the edge, has a level-of-detail range of 0 to 32 and no anisotropy.
struct SamplerDesc {
  std::string label;
  FilterMode mag_filter = FilterMode::Nearest;
  FilterMode min_filter = FilterMode::Nearest;
  FilterMode mipmap_filter = FilterMode::Nearest;
  std::optional<CompareFunction> compare;  // set: a comparison sampler for depth textures
};

class Sampler : public Handle<detail::SamplerImpl> {
 public:
  using Handle::Handle;
};

}  // namespace kgpu
