// Drawing on lavapipe with validation on: multisampling, blending, bind groups, vertex layouts and
// samplers, checked at chosen pixels of the read-back image.

#include <gtest/gtest.h>

#include <cstring>

#include "kgpu/kgpu.h"
#include "kgpu/testing/gpu_fixture.h"
#include "kgpu/testing/shaders/depth_only.vert.spv.h"
#include "kgpu/testing/shaders/layer.frag.spv.h"
#include "kgpu/testing/shaders/shadow.frag.spv.h"
#include "kgpu/testing/shaders/storage_color.frag.spv.h"
#include "kgpu/testing/shaders/textured.vert.spv.h"
#include "kgpu/testing/shaders/uniform_color.frag.spv.h"

namespace kgpu {
namespace {

using testing::must;
using testing::near;
using testing::Rgba;
using testing::SolidDraw;

// Colours come in two forms: floats from 0 to 1 for vertices and clear values, and 8-bit channels
// for the pixels read back. Tests clear to blue and mostly draw in red, so an untouched pixel is
// easy to tell from a drawn one.
constexpr std::array<float, 4> kRed = {1, 0, 0, 1};
constexpr Rgba kRed8 = {255, 0, 0, 255};
constexpr Rgba kBlue8 = {0, 0, 255, 255};
constexpr Rgba kGreen8 = {0, 255, 0, 255};
constexpr Color kBlue = {0, 0, 1, 1};

class RenderTest : public testing::GpuTest {
 protected:
  // Runs `draw` in one pass that clears `target` to blue, then reads the target back.
  testing::Image render(const Texture& target, const std::function<void(RenderPass&)>& draw) {
    CommandEncoder encoder = must(device.create_command_encoder({.label = "render"}));
    {
      RenderPass pass = encoder.begin_render_pass(
          {.label = "render", .color_attachments = {{.view = must(target.create_view()), .clear_value = kBlue}}});
      draw(pass);
    }
    // The pass is confined to the block above, so it is over before the encoder is finished.
    must(queue.submit(must(encoder.finish())));
    return testing::read_texture(device, target);
  }
};

TEST_F(RenderTest, MultisampledTriangleResolvesWithUpwardClipY) {
  // The triangle covers the top-left half of a 16x16 target: pixels with x + y < 16 (row 0 on top).
  Texture msaa = testing::make_target(device, 16, 16, TextureFormat::Rgba8Unorm, 4);
  Texture resolved = testing::make_target(device, 16, 16);
  SolidDraw solid(device, {.sample_count = 4, .topology = PrimitiveTopology::TriangleList});
  // Position, then colour. Clip y points up, so the corners (-1, 1), (1, 1) and (-1, -1) fall on
  // the target's corners (0, 0), (16, 0) and (0, 16). With y pointing down the triangle would
  // cover the bottom-left half instead.
  const testing::SolidVertex triangle[] = {{-1, 1, 1, 0, 0, 1}, {1, 1, 1, 0, 0, 1}, {-1, -1, 1, 0, 0, 1}};
  Buffer vertices = testing::vertex_buffer(device, triangle);

  CommandEncoder encoder = must(device.create_command_encoder());
  {
    // The multisampled image is discarded after the resolve, since only the resolved one is read
    // back.
    RenderPass pass = encoder.begin_render_pass({.color_attachments = {{.view = must(msaa.create_view()),
                                                                        .resolve_target = must(resolved.create_view()),
                                                                        .store_op = StoreOp::Discard,
                                                                        .clear_value = kBlue}}});
    solid.bind(pass, vertices);
    pass.draw(3);
  }
  must(queue.submit(must(encoder.finish())));
  testing::Image image = testing::read_texture(device, resolved);

  // These pixels lie wholly on one side of the edge, so all their samples agree: the far corner of
  // (12, 1) has x + y = 13 + 2 = 15, below 16, and the near corner of (14, 13) has 27.
  EXPECT_TRUE(near(image.at(0, 0), kRed8));
  EXPECT_TRUE(near(image.at(12, 1), kRed8));
  EXPECT_TRUE(near(image.at(1, 12), kRed8));
  EXPECT_TRUE(near(image.at(14, 13), kBlue8));
  EXPECT_TRUE(near(image.at(15, 15), kBlue8));
  // A pixel whose centre lies on the edge gets some of its samples covered: a resolved mix.
  Rgba edge = image.at(7, 8);
  // With 1, 2 or 3 of the 4 samples covered, red is about 64, 128 or 191. The bounds admit these
  // and rule out 0 and 255, which a target without multisampling would give.
  EXPECT_GT(edge[0], 32);
  EXPECT_LT(edge[0], 224);
  // Each sample is either red or blue, so the two channels share 255 between them, give or take
  // one for rounding.
  EXPECT_NEAR(int(edge[0]) + int(edge[2]), 255, 1);
}

TEST_F(RenderTest, BlendStatesCombineWithTheTarget) {
  struct Case {
    std::optional<BlendState> blend;
    std::array<float, 4> source;
    Rgba expected;
  };
  // Over opaque blue, straight alpha scales the red by 0.5 while the premultiplied source already
  // holds 0.5; both add half of the blue and end at alpha 0.5 + 0.5 = 1. Without a blend the
  // source replaces the target, its alpha of 0.5 included.
  const Case cases[] = {
      {kBlendAlpha, {1, 0, 0, 0.5f}, {128, 0, 128, 255}},
      {kBlendPremultiplied, {0.5f, 0, 0, 0.5f}, {128, 0, 128, 255}},
      {std::nullopt, {1, 0, 0, 0.5f}, {255, 0, 0, 128}},
  };
  for (const Case& c : cases) {
    Texture target = testing::make_target(device, 4, 4);
    // The blend state is part of the pipeline, so each case needs its own; a fresh target keeps
    // the cases apart.
    SolidDraw solid(device, {.blend = c.blend});
    Buffer vertices = testing::vertex_buffer(device, testing::quad(-1, -1, 1, 1, c.source));
    testing::Image image = render(target, [&](RenderPass& pass) {
      solid.bind(pass, vertices);
      pass.draw(4);
    });
    // The index is printed because the cases have no names: the address difference gives 0, 1 or
    // 2.
    EXPECT_TRUE(near(image.at(2, 2), c.expected)) << "blend case " << (&c - cases);
  }
}

TEST_F(RenderTest, ScissorAndInstancesPlaceTheDraws) {
  // Two instances of a small quad, moved by their per-instance offsets; the scissor cuts the right
  // half of the target away.
  Texture target = testing::make_target(device, 8, 8);
  SolidDraw solid(device, {});
  // On the 8x8 target the quad covers columns 0 and 1 of rows 0 to 3, as a clip-space unit is 4
  // pixels.
  Buffer vertices = testing::vertex_buffer(device, testing::quad(-1, 0, -0.5f, 1, kRed));
  // One (x, y) pair for each of three instances, in clip space: the second moves down by 4 pixels,
  // the third right by 6, to columns 6 and 7.
  const float offsets[] = {0, 0, 0, -1, 1.5f, 0};
  Buffer instances = must(device.create_buffer_init(
      {.label = "offsets", .contents = testing::bytes_of(offsets), .usage = BufferUsage::Vertex}));
  testing::Image image = render(target, [&](RenderPass& pass) {
    // Measured in target pixels, not in clip space: columns 0 to 3 over all 8 rows.
    pass.set_scissor_rect(0, 0, 4, 8);
    solid.bind(pass, vertices, instances);
    pass.draw(4, 3);
  });
  EXPECT_TRUE(near(image.at(0, 0), kRed8));  // instance 0: top-left quarter column
  EXPECT_TRUE(near(image.at(0, 7), kRed8));  // instance 1: moved down
  EXPECT_TRUE(near(image.at(0, 3), kRed8));
  EXPECT_TRUE(near(image.at(3, 0), kBlue8));  // between the quads
  // Would be red if the scissor were ignored, whereas the pixel at (3, 0) stays blue with or
  // without it.
  EXPECT_TRUE(near(image.at(6, 0), kBlue8));  // instance 2 lies beyond the scissor
}

TEST_F(RenderTest, ViewportsMapClipSpaceIntoTheirRectangle) {
  // A full quad into the top-right 4x4 viewport, and the upper half of clip space into the bottom-left
  // 4x4 viewport (its top two rows).
  Texture target = testing::make_target(device, 8, 8);
  SolidDraw solid(device, {});
  Buffer full = testing::vertex_buffer(device, testing::quad(-1, -1, 1, 1, kRed));
  // Clip y from 1 to 0 maps to the upper 2 of the viewport's 4 rows, which are rows 4 and 5 of the
  // target once the viewport's y of 4 is added.
  Buffer upper = testing::vertex_buffer(device, testing::quad(-1, 0, 1, 1, kRed));
  testing::Image image = render(target, [&](RenderPass& pass) {
    pass.set_viewport(4, 0, 4, 4, 0, 1);
    solid.bind(pass, full);
    pass.draw(4);
    // Changed in the middle of the pass: the draw already recorded keeps the first viewport, and
    // only the next one uses this.
    pass.set_viewport(0, 4, 4, 4, 0, 1);
    solid.bind(pass, upper);
    pass.draw(4);
  });
  EXPECT_TRUE(near(image.at(4, 0), kRed8));
  EXPECT_TRUE(near(image.at(7, 3), kRed8));
  // The blue checks lie just outside the drawn areas: (3, 0) left of the first viewport, (7, 4)
  // below it, and (0, 6) inside the second viewport but under the half that was drawn.
  EXPECT_TRUE(near(image.at(3, 0), kBlue8));
  EXPECT_TRUE(near(image.at(7, 4), kBlue8));
  EXPECT_TRUE(near(image.at(0, 4), kRed8));
  EXPECT_TRUE(near(image.at(3, 5), kRed8));
  EXPECT_TRUE(near(image.at(0, 6), kBlue8));
}

TEST_F(RenderTest, IndexedDrawAddsTheBaseVertex) {
  Texture target = testing::make_target(device, 4, 4);
  SolidDraw solid(device, {.topology = PrimitiveTopology::TriangleList});
  // Vertices 0-3 are a decoy in green; the indices address the red quad at 4-7 through base vertex 4.
  std::vector<testing::SolidVertex> vertices;
  // The decoy has the same place as the red quad, so a draw that ignored the base vertex would
  // show green there and not merely miss.
  for (const auto& v : testing::quad(-1, -1, 0, 1, {0, 1, 0, 1})) vertices.push_back(v);
  for (const auto& v : testing::quad(-1, -1, 0, 1, kRed)) vertices.push_back(v);
  // Two triangles that share the edge 1-2. With base vertex 4 they read vertices 4, 5, 6 and 6, 5,
  // 7.
  const std::uint32_t indices[] = {0, 1, 2, 2, 1, 3};
  Buffer vertex_buffer = testing::vertex_buffer(device, vertices);
  Buffer index_buffer = must(device.create_buffer_init(
      {.label = "indices", .contents = testing::bytes_of(indices), .usage = BufferUsage::Index}));
  testing::Image image = render(target, [&](RenderPass& pass) {
    solid.bind(pass, vertex_buffer);
    pass.set_index_buffer(index_buffer);
    // Six indices, one instance, starting at index 0, with 4 added to each index.
    pass.draw_indexed(6, 1, 0, 4);
  });
  EXPECT_TRUE(near(image.at(0, 0), kRed8));
  EXPECT_TRUE(near(image.at(1, 3), kRed8));
  // The quad ends at clip x = 0, so columns 2 and 3 keep the clear colour.
  EXPECT_TRUE(near(image.at(3, 3), kBlue8));
}

// Adds a layout and a bind group for one buffer at binding 0 of the fragment stage, and quads for
// the left and right halves of the target, so that one image can show two states of the binding
// side by side.
class BufferBindingTest : public RenderTest {
 protected:
  BindGroupLayout layout(BufferBindingType type, bool dynamic) {
    // The minimum of 16 bytes is one vec4.
    return must(device.create_bind_group_layout(
        {.label = "colours",
         .entries = {
             {.binding = 0,
              .visibility = ShaderStage::Fragment,
              .type = BufferBindingLayout{.type = type, .has_dynamic_offset = dynamic, .min_binding_size = 16}}}}));
  }
  BindGroup group(const BindGroupLayout& layout, const Buffer& buffer) {
    // Binds a window of 32 bytes, two vec4s, at the start of the buffer; a dynamic offset slides
    // that window. The buffer must therefore hold at least 32 bytes beyond the largest offset
    // used.
    return must(device.create_bind_group(
        {.label = "colours", .layout = layout, .entries = {{0, BufferBinding{buffer, 0, 32}}}}));
  }

  // These initialisers run during construction, so `device` must be ready once the base class is
  // constructed; making it in SetUp would be too late.
  Buffer left = testing::vertex_buffer(device, testing::quad(-1, -1, 0, 1, kRed));
  Buffer right = testing::vertex_buffer(device, testing::quad(0, -1, 1, 1, kRed));
};

TEST_F(BufferBindingTest, DynamicOffsetsSelectTheRecord) {
  // Two 256-byte records, green then red, read through a dynamic offset: uniform_color.frag reads the
  // vec4 at the start of its binding, storage_color.frag the second vec4 of its array.
  struct Case {
    BufferBindingType type;
    std::span<const std::uint32_t> fragment;
    BufferUsage usage;
    std::size_t colour_at;  // in floats
  };
  const Case cases[] = {{BufferBindingType::Uniform, spv::uniform_color_frag, BufferUsage::Uniform, 0},
                        {BufferBindingType::ReadOnlyStorage, spv::storage_color_frag, BufferUsage::Storage, 4}};
  for (const Case& c : cases) {
    BindGroupLayout colours_layout = layout(c.type, true);
    // 128 floats are 512 bytes, so the second record starts at float 64. Everything not set below
    // stays zero, and a read from a wrong place gives neither expected colour.
    std::array<float, 128> records{};
    // Green and alpha of the first record, then red and alpha of the second. For the storage case,
    // with colour_at 4, these are floats 5 and 7, then 68 and 71.
    records[c.colour_at + 1] = records[c.colour_at + 3] = 1;
    records[64 + c.colour_at] = records[64 + c.colour_at + 3] = 1;
    Buffer buffer =
        must(device.create_buffer_init({.label = "records", .contents = testing::bytes_of(records), .usage = c.usage}));
    BindGroup colours = group(colours_layout, buffer);
    SolidDraw solid(device, {.fragment = c.fragment, .group_layout = colours_layout});
    const std::uint32_t first[] = {0};
    // Offsets are in bytes and must be multiples of the device's offset alignment, which Vulkan
    // never lets exceed 256. The window then ends at 256 + 32 = 288, within the 512 bytes.
    const std::uint32_t second[] = {256};
    testing::Image image = render(testing::make_target(device, 4, 4), [&](RenderPass& pass) {
      solid.bind(pass, left);
      // Both draws use the same bind group and differ only in the offset, so the colours can
      // differ only through it.
      pass.set_bind_group(0, colours, first);
      pass.draw(4);
      solid.bind(pass, right);
      pass.set_bind_group(0, colours, second);
      pass.draw(4);
    });
    EXPECT_TRUE(near(image.at(0, 0), kGreen8)) << "binding type " << int(c.type);
    EXPECT_TRUE(near(image.at(3, 3), kRed8)) << "binding type " << int(c.type);
  }
}

TEST_F(BufferBindingTest, QueueWritesLandBeforeTheNextSubmit) {
  BindGroupLayout tint_layout = layout(BufferBindingType::Uniform, false);
  const float red[] = {1, 0, 0, 1};
  const float white[] = {1, 1, 1, 1};
  // Eight floats although the shader reads only the first four, because group() binds 32 bytes.
  // The first vec4 is green and the rest are zero.
  std::array<float, 8> initial{0, 1, 0, 1};
  Buffer buffer = must(device.create_buffer_init(
      {.label = "tint", .contents = testing::bytes_of(initial), .usage = BufferUsage::Uniform | BufferUsage::CopyDst}));
  BindGroup tint = group(tint_layout, buffer);
  SolidDraw solid(device, {.fragment = spv::uniform_color_frag, .group_layout = tint_layout});
  Texture target = testing::make_target(device, 4, 4);
  TextureView view = must(target.create_view());
  // Records a draw over one half of the target and returns it without submitting, which lets the
  // test choose where a write falls between recording and submit. With Load the other half is kept
  // from earlier submits.
  auto draw = [&](const Buffer& half, LoadOp load) {
    CommandEncoder encoder = must(device.create_command_encoder());
    RenderPass pass =
        encoder.begin_render_pass({.color_attachments = {{.view = view, .load_op = load, .clear_value = kBlue}}});
    solid.bind(pass, half);
    pass.set_bind_group(0, tint);
    pass.draw(4);
    // Ended by hand because `pass` would otherwise live until the lambda returns, after finish()
    // has run.
    pass.end();
    return must(encoder.finish());
  };

  // Two submits with a write between them: the first draw keeps the old colour, the second sees
  // the new one.
  must(queue.submit(draw(left, LoadOp::Clear)));
  // The first submit may still be running at this point; the write must not reach its draw.
  must(queue.write_buffer(buffer, 0, testing::bytes_of(red)));
  must(queue.submit(draw(right, LoadOp::Load)));
  testing::Image image = testing::read_texture(device, target);
  EXPECT_TRUE(near(image.at(0, 0), kGreen8));
  EXPECT_TRUE(near(image.at(3, 0), kRed8));

  // Recorded before the write but submitted after it: the draw sees the written value.
  CommandBuffer recorded = draw(left, LoadOp::Load);
  // The left half is drawn again, so the test sees whether the value counts from the time of
  // recording (red) or of the submit (white).
  must(queue.write_buffer(buffer, 0, testing::bytes_of(white)));
  must(queue.submit(std::move(recorded)));
  image = testing::read_texture(device, target);
  EXPECT_TRUE(near(image.at(0, 0), {255, 255, 255, 255}));
  // The right half was drawn before the white was written and is not drawn again, so it stays red.
  EXPECT_TRUE(near(image.at(3, 0), kRed8));
}

// Laid out as textured_pipeline declares it: position at byte 0, texture coordinates at 8, layer
// at 16, 20 bytes in all. A change here needs the same change in the attribute offsets there.
struct TexturedVertex {
  float x, y, u, v;
  std::uint32_t layer;
};

// Pipeline of textured.vert with a fragment shader that samples group 0 (texture at 0, sampler at 1).
RenderPipeline textured_pipeline(const Device& device, std::span<const std::uint32_t> fragment,
                                 const BindGroupLayout& layout) {
  return must(device.create_render_pipeline({
      .label = "textured",
      .layout = must(device.create_pipeline_layout({.bind_group_layouts = {layout}})),
      .vertex = {.module = must(device.create_shader_module({.spirv = spv::textured_vert})),
                 .buffers = {{.array_stride = sizeof(TexturedVertex),
                              .attributes = {{VertexFormat::Float32x2, 0, 0},
                                             {VertexFormat::Float32x2, 8, 1},
                                             {VertexFormat::Uint32, 16, 2}}}}},
      .topology = PrimitiveTopology::TriangleList,
      .fragment = FragmentState{.module = must(device.create_shader_module({.spirv = fragment})),
                                .targets = {{TextureFormat::Rgba8Unorm}}},
  }));
}

// Two triangles covering the clip-space rectangle, texture coordinates 0..1 over it.
void add_rect(std::vector<TexturedVertex>& out, float x0, float x1, std::uint32_t layer) {
  // Corners top left, top right, bottom left and bottom right, over the full height. v grows
  // downwards while clip y falls, so v = 0 is the top row of the image.
  const TexturedVertex a{x0, 1, 0, 0, layer}, b{x1, 1, 1, 0, layer}, c{x0, -1, 0, 1, layer}, d{x1, -1, 1, 1, layer};
  // Six vertices for a triangle list; the two triangles share the edge from b to c.
  out.insert(out.end(), {a, b, c, c, b, d});
}

// Bindings 0 and 1 have to agree with the fragment shader's texture and sampler, and the bind
// group made from this layout lists them under the same numbers.
BindGroupLayout sampled_layout(const Device& device, TextureBindingLayout texture, SamplerBindingType sampler) {
  return must(device.create_bind_group_layout(
      {.entries = {{0, ShaderStage::Fragment, texture}, {1, ShaderStage::Fragment, SamplerBindingLayout{sampler}}}}));
}

TEST_F(RenderTest, ArrayTextureLayersAreSampledByIndex) {
  // Three 2x2 layers of one colour each, drawn as three vertical strips with u32 layer attributes.
  Texture layers = must(device.create_texture({.label = "layers",
                                               .size = {2, 2, 3},
                                               .format = TextureFormat::Rgba8Unorm,
                                               .usage = TextureUsage::TextureBinding | TextureUsage::CopyDst}));
  const Rgba colours[] = {kRed8, kGreen8, {255, 255, 0, 255}};
  for (std::uint32_t layer = 0; layer < 3; ++layer) {
    std::array<Rgba, 4> texels;
    texels.fill(colours[layer]);
    // The z of the origin selects the layer, and one layer is written at a time. A row is 2 texels
    // of 4 bytes, hence 8.
    must(queue.write_texture({layers, {0, 0, layer}}, testing::bytes_of(texels), {.bytes_per_row = 8}, {2, 2, 1}));
  }
  // The fragment shader indexes layers, so the binding asks for an array view, and the view put
  // into the group must be one too.
  BindGroupLayout layout =
      sampled_layout(device, {.view_dimension = TextureViewDimension::D2Array}, SamplerBindingType::NonFiltering);
  BindGroup group = must(device.create_bind_group(
      {.layout = layout, .entries = {{0, must(layers.create_view())}, {1, must(device.create_sampler({}))}}}));
  RenderPipeline pipeline = textured_pipeline(device, spv::layer_frag, layout);
  std::vector<TexturedVertex> strips;
  // Each strip is a third of the width, 2 of the 6 pixels. The layers run 2, 0, 1 from left to
  // right, so that a layer index mixed up with the strip's position, or stuck at 0, shows up.
  add_rect(strips, -1, -1.0f / 3, 2);
  add_rect(strips, -1.0f / 3, 1.0f / 3, 0);
  add_rect(strips, 1.0f / 3, 1, 1);
  Buffer vertices =
      must(device.create_buffer_init({.contents = std::as_bytes(std::span(strips)), .usage = BufferUsage::Vertex}));

  testing::Image image = render(testing::make_target(device, 6, 2), [&](RenderPass& pass) {
    pass.set_pipeline(pipeline);
    pass.set_bind_group(0, group);
    pass.set_vertex_buffer(0, vertices);
    pass.draw(std::uint32_t(strips.size()));
  });
  // One pixel from each strip: columns 0, 3 and 5 lie in the first, second and third.
  EXPECT_TRUE(near(image.at(0, 0), colours[2]));
  EXPECT_TRUE(near(image.at(3, 1), colours[0]));
  EXPECT_TRUE(near(image.at(5, 0), colours[1]));
}

TEST_F(RenderTest, ComparisonSamplerTellsLitFromShadowed) {
  // A depth-only pass writes depth 0.25 over the left half of the shadow map (cleared to 1). A lit
  // test at reference depth 0.5 then passes on the right half only.
  Texture shadow_map =
      must(device.create_texture({.label = "shadow map",
                                  .size = {8, 8, 1},
                                  .format = TextureFormat::Depth32Float,
                                  .usage = TextureUsage::RenderAttachment | TextureUsage::TextureBinding}));
  // Has no fragment stage: the depth comes from the vertex positions alone. The depth format is
  // left at its default, Depth32Float, which matches the shadow map.
  RenderPipeline depth_only = must(device.create_render_pipeline({
      .label = "occluder",
      .layout = must(device.create_pipeline_layout({})),
      .vertex = {.module = must(device.create_shader_module({.spirv = spv::depth_only_vert})),
                 .buffers = {{.array_stride = 12, .attributes = {{VertexFormat::Float32x3, 0, 0}}}}},
      .topology = PrimitiveTopology::TriangleStrip,
      .depth_stencil = DepthStencilState{.depth_write_enabled = true, .depth_compare = CompareFunction::Less},
  }));
  // Four (x, y, z) vertices in strip order, 12 bytes each, covering x from -1 to 0 at depth 0.25.
  const float occluder[] = {-1, -1, 0.25f, -1, 1, 0.25f, 0, -1, 0.25f, 0, 1, 0.25f};
  Buffer occluder_vertices =
      must(device.create_buffer_init({.contents = testing::bytes_of(occluder), .usage = BufferUsage::Vertex}));

  // A comparison sampler goes with a depth texture binding; an ordinary filterable binding would
  // not fit it.
  BindGroupLayout layout =
      sampled_layout(device, {.sample_type = TextureSampleType::Depth}, SamplerBindingType::Comparison);
  // The sampler compares the reference with the stored depth: 0.5 < 0.25 fails on the left and
  // gives 0, while 0.5 < 1 holds on the right and gives 1.
  Sampler comparison = must(device.create_sampler({.label = "shadow", .compare = CompareFunction::Less}));
  BindGroup group = must(
      device.create_bind_group({.layout = layout, .entries = {{0, must(shadow_map.create_view())}, {1, comparison}}}));
  RenderPipeline lit = textured_pipeline(device, spv::shadow_frag, layout);
  std::vector<TexturedVertex> screen;
  add_rect(screen, -1, 1, 0);
  Buffer screen_vertices =
      must(device.create_buffer_init({.contents = std::as_bytes(std::span(screen)), .usage = BufferUsage::Vertex}));

  Texture target = testing::make_target(device, 8, 8);
  CommandEncoder encoder = must(device.create_command_encoder());
  {
    // Both passes go into one command buffer, and this one has to be recorded first because the
    // next samples the depth it writes. The attachment is therefore stored, not discarded.
    RenderPass pass = encoder.begin_render_pass(
        {.depth_stencil_attachment = RenderPassDepthAttachment{.view = must(shadow_map.create_view())}});
    pass.set_pipeline(depth_only);
    pass.set_vertex_buffer(0, occluder_vertices);
    pass.draw(4);
  }
  {
    RenderPass pass = encoder.begin_render_pass({.color_attachments = {{.view = must(target.create_view())}}});
    pass.set_pipeline(lit);
    pass.set_bind_group(0, group);
    pass.set_vertex_buffer(0, screen_vertices);
    pass.draw(6);
  }
  must(queue.submit(must(encoder.finish())));
  testing::Image image = testing::read_texture(device, target);
  // Column 1 lies under the occluder and column 6 does not; both are well away from the border at
  // column 4, where filtering could mix the two.
  EXPECT_TRUE(near(image.at(1, 4), {0, 0, 0, 255}));
  EXPECT_TRUE(near(image.at(6, 4), {255, 255, 255, 255}));
}

TEST_F(RenderTest, DepthBiasShiftsTheWrittenDepth) {
  // Depth 0.5 drawn with a constant bias of 2^20 units of 2^-24 (the resolution of depths in
  // [0.5, 1)) is stored as 0.5 + 1/16; without a bias it stays 0.5.
  for (std::int32_t bias : {0, 1 << 20}) {
    Texture depth = must(device.create_texture({.label = "depth",
                                                .size = {2, 2, 1},
                                                .format = TextureFormat::Depth32Float,
                                                .usage = TextureUsage::RenderAttachment | TextureUsage::CopySrc}));
    // The bias is fixed in the pipeline, so each value needs its own. With Always as the
    // comparison the stored depth does not depend on what the target held before.
    RenderPipeline pipeline = must(device.create_render_pipeline({
        .label = "biased",
        .layout = must(device.create_pipeline_layout({})),
        .vertex = {.module = must(device.create_shader_module({.spirv = spv::depth_only_vert})),
                   .buffers = {{.array_stride = 12, .attributes = {{VertexFormat::Float32x3, 0, 0}}}}},
        .topology = PrimitiveTopology::TriangleStrip,
        .depth_stencil = DepthStencilState{.depth_write_enabled = true,
                                           .depth_compare = CompareFunction::Always,
                                           .depth_bias = bias},
    }));
    // All four vertices have the same depth, so the slope is zero and only the constant bias can
    // move the result.
    const float quad[] = {-1, -1, 0.5f, -1, 1, 0.5f, 1, -1, 0.5f, 1, 1, 0.5f};
    Buffer vertices =
        must(device.create_buffer_init({.contents = testing::bytes_of(quad), .usage = BufferUsage::Vertex}));
    CommandEncoder encoder = must(device.create_command_encoder());
    {
      RenderPass pass = encoder.begin_render_pass(
          {.depth_stencil_attachment = RenderPassDepthAttachment{.view = must(depth.create_view())}});
      pass.set_pipeline(pipeline);
      pass.set_vertex_buffer(0, vertices);
      pass.draw(4);
    }
    must(queue.submit(must(encoder.finish())));
    testing::Image image = testing::read_texture(device, depth);
    float stored = 0;
    // A Depth32Float texel is read back as the 4 bytes of a float. The quad covers the whole
    // target, so the first texel is as good as another.
    std::memcpy(&stored, image.bytes.data(), 4);
    // The tolerance is far smaller than the shift of 0.0625, so a missing bias cannot pass.
    EXPECT_NEAR(stored, bias == 0 ? 0.5 : 0.5625, 1e-4) << "bias " << bias;
  }
}

}  // namespace
}  // namespace kgpu
