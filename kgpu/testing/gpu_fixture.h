#pragma once

// Shared pieces of kgpu's tests and benchmark: one validated software device for the process, a
// fixture that fails a test on any validation message, and read-back helpers.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "kgpu/kgpu.h"

namespace kgpu::testing {

// The process's instance (Khronos validation on, unless a benchmark turned it off) and its lavapipe
// adapter and device.
struct Gpu {
  Instance instance;
  Adapter adapter;
  Device device;
  Queue queue;
};
Gpu& gpu();

// Makes gpu() create its instance without the validation layer, whose checks would dominate what a
// benchmark measures. Call before the first gpu(), e.g. from a benchmark binary's static initialiser;
// aborts when the device was already made with validation on.
void without_validation();

// Validation messages since the last call.
std::vector<std::string> take_validation_messages();

class GpuTest : public ::testing::Test {
 protected:
  void TearDown() override;

  Device device = gpu().device;
  Queue queue = gpu().queue;
};

// The value, or the end of the test binary with the error's text: for steps that must not fail.
template <class T>
T must(Result<T> result) {
  if (!result) {
    std::fprintf(stderr, "kgpu test set-up failed: %s\n", result.error().message.c_str());
    std::abort();
  }
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

template <class T>
std::span<const std::byte> bytes_of(const T& values) {
  return std::as_bytes(std::span(values));
}

using Rgba = std::array<std::uint8_t, 4>;

// A read-back image: rows of `width` texels of `texel_size` bytes, row 0 at the top.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t texel_size = 4;
  std::vector<std::uint8_t> bytes;

  Rgba at(std::uint32_t x, std::uint32_t y) const;
};

// Copies one layer of a single-sampled texture (CopySrc usage) to the CPU, waiting for the GPU.
Image read_texture(const Device& device, const Texture& texture, std::uint32_t layer = 0);

// A render target with CopySrc and RenderAttachment usage.
Texture make_target(const Device& device, std::uint32_t width, std::uint32_t height,
                    TextureFormat format = TextureFormat::Rgba8Unorm, std::uint32_t sample_count = 1);

// Vertices of the solid-colour shaders (solid.vert): a clip-space position and a colour. Slot 1
// carries a per-instance clip-space offset.
struct SolidVertex {
  float x, y;
  float r, g, b, a;
};

// Four triangle-strip vertices covering a clip-space rectangle.
std::array<SolidVertex, 4> quad(float x0, float y0, float x1, float y1, std::array<float, 4> rgba);

struct SolidPipelineDesc {
  TextureFormat format = TextureFormat::Rgba8Unorm;
  std::uint32_t sample_count = 1;
  std::optional<BlendState> blend;
  PrimitiveTopology topology = PrimitiveTopology::TriangleStrip;
  // The fragment shader; one that reads a bind group gets `group_layout` as group 0.
  std::span<const std::uint32_t> fragment;  // default: color.frag, the vertex colour
  BindGroupLayout group_layout;
};

// A pipeline of solid.vert and a fragment shader, and the buffers it needs.
class SolidDraw {
 public:
  SolidDraw(const Device& device, const SolidPipelineDesc& desc);

  // Sets the pipeline and the vertices, with one instance at offset (0, 0) unless `offsets` is given.
  void bind(RenderPass& pass, const Buffer& vertices, const Buffer& offsets = {}) const;

 private:
  RenderPipeline pipeline_;
  Buffer zero_offset_;
};

Buffer vertex_buffer(const Device& device, std::span<const SolidVertex> vertices);

// Channels within 1 of each other (8-bit rounding).
::testing::AssertionResult near(const Rgba& actual, const Rgba& expected);

}  // namespace kgpu::testing
