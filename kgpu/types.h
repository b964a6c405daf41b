#pragma once

// Plain values of the GPU layer: formats, usages, states and small records. Conventions are WebGPU's:
// clip-space y points up, clip depth runs from 0 to 1, texture row 0 is the top row, and texture
// coordinates start at the top-left corner.

#include <cstdint>
#include <type_traits>

namespace kgpu {

// Bit sets over an enum class: `a | b`, `a & b`, and `any(x)` for a non-empty set.
template <class E>
inline constexpr bool kIsFlagEnum = false;
template <class E>
concept FlagEnum = kIsFlagEnum<E>;

template <FlagEnum E>
constexpr E operator|(E a, E b) {
  return E(std::underlying_type_t<E>(a) | std::underlying_type_t<E>(b));
}
template <FlagEnum E>
constexpr E operator&(E a, E b) {
  return E(std::underlying_type_t<E>(a) & std::underlying_type_t<E>(b));
}
template <FlagEnum E>
constexpr bool any(E a) {
  return std::underlying_type_t<E>(a) != 0;
}
// True when every bit of `bits` is in `set`.
template <FlagEnum E>
constexpr bool has(E set, E bits) {
  return (set & bits) == bits;
}

enum class TextureFormat : std::uint8_t {
  R8Unorm,
  Rgba8Unorm,
  Rgba8UnormSrgb,
  Bgra8Unorm,
  Bgra8UnormSrgb,
  Depth32Float,
};

constexpr bool is_srgb(TextureFormat f) {
  return f == TextureFormat::Rgba8UnormSrgb || f == TextureFormat::Bgra8UnormSrgb;
}
constexpr bool is_depth(TextureFormat f) { return f == TextureFormat::Depth32Float; }
constexpr std::uint32_t bytes_per_texel(TextureFormat f) { return f == TextureFormat::R8Unorm ? 1 : 4; }

// Rows of a texture-to-buffer copy start at multiples of this many bytes.
inline constexpr std::uint32_t kCopyBytesPerRowAlignment = 256;

enum class BufferUsage : std::uint32_t {
  None = 0,
  MapRead = 1,
  CopySrc = 4,
  CopyDst = 8,
  Index = 16,
  Vertex = 32,
  Uniform = 64,
  Storage = 128,
};

template <>
inline constexpr bool kIsFlagEnum<BufferUsage> = true;

enum class TextureUsage : std::uint32_t {
  None = 0,
  CopySrc = 1,
  CopyDst = 2,
  TextureBinding = 4,
  RenderAttachment = 16,
};

template <>
inline constexpr bool kIsFlagEnum<TextureUsage> = true;

enum class ShaderStage : std::uint32_t {
  None = 0,
  Vertex = 1,
  Fragment = 2,
};

template <>
inline constexpr bool kIsFlagEnum<ShaderStage> = true;

struct Extent3d {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint32_t depth_or_array_layers = 1;
  bool operator==(const Extent3d&) const = default;
};

struct Origin3d {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t z = 0;  // the array layer
};

struct Color {
  double r = 0, g = 0, b = 0, a = 0;
};

enum class TextureViewDimension : std::uint8_t { D2, D2Array };
enum class FilterMode : std::uint8_t { Nearest, Linear };
enum class CompareFunction : std::uint8_t {
  Never,
  Less,
  Equal,
  LessEqual,
  Greater,
  NotEqual,
  GreaterEqual,
  Always,
};

enum class BufferBindingType : std::uint8_t { Uniform, ReadOnlyStorage };
enum class SamplerBindingType : std::uint8_t { Filtering, NonFiltering, Comparison };
enum class TextureSampleType : std::uint8_t { Float, UnfilterableFloat, Depth };

enum class VertexFormat : std::uint8_t { Uint32, Float32, Float32x2, Float32x3, Float32x4 };
enum class VertexStepMode : std::uint8_t { Vertex, Instance };
enum class PrimitiveTopology : std::uint8_t { TriangleList, TriangleStrip };

enum class BlendFactor : std::uint8_t { Zero, One, SrcAlpha, OneMinusSrcAlpha };

// result = src * src_factor + dst * dst_factor
struct BlendComponent {
  BlendFactor src_factor = BlendFactor::One;
  BlendFactor dst_factor = BlendFactor::Zero;
};

struct BlendState {
  BlendComponent color;
  BlendComponent alpha;

  static constexpr BlendComponent kReplace{BlendFactor::One, BlendFactor::Zero};
  static constexpr BlendComponent kOver{BlendFactor::One, BlendFactor::OneMinusSrcAlpha};
};

inline constexpr BlendState kBlendReplace{BlendState::kReplace, BlendState::kReplace};
inline constexpr BlendState kBlendAlpha{{BlendFactor::SrcAlpha, BlendFactor::OneMinusSrcAlpha}, BlendState::kOver};
inline constexpr BlendState kBlendPremultiplied{BlendState::kOver, BlendState::kOver};

enum class LoadOp : std::uint8_t { Clear, Load };
enum class StoreOp : std::uint8_t { Store, Discard };

enum class PowerPreference : std::uint8_t { None, LowPower, HighPerformance };
enum class DeviceType : std::uint8_t { Other, IntegratedGpu, DiscreteGpu, VirtualGpu, Cpu };

// Auto modes pick for the caller: AutoVsync is FIFO, AutoNoVsync the first of mailbox and immediate that the
// surface offers. The others are the surface's own modes; one the surface does not offer falls back to FIFO,
// the one mode every surface has.
enum class PresentMode : std::uint8_t { AutoVsync, AutoNoVsync, Fifo, FifoRelaxed, Mailbox, Immediate };
enum class CompositeAlphaMode : std::uint8_t { Auto, Opaque, PreMultiplied, PostMultiplied, Inherit };

enum class PollMode : std::uint8_t {
  Poll,  // complete what has finished, without waiting
  Wait,  // wait for all work submitted so far, then complete it
};

struct Limits {
  std::uint32_t max_texture_dimension_2d = 0;
  std::uint32_t max_texture_array_layers = 0;
  std::uint32_t min_uniform_buffer_offset_alignment = 0;
  std::uint32_t min_storage_buffer_offset_alignment = 0;
};

}  // namespace kgpu
