// Failures come back as errors with clear texts instead of reaching Vulkan (where they would be
// undefined behaviour without the validation layer).

#include <gtest/gtest.h>

#include "kgpu/kgpu.h"
#include "kgpu/testing/gpu_fixture.h"

namespace kgpu {
namespace {

using testing::must;

// The inherited device and queue serve most of the tests; those about limits go back to the shared
// adapter and request a device of their own.
class ErrorsTest : public testing::GpuTest {};

// Takes the text as a fragment to look for, so the rest of a message may be reworded freely. Both
// checks are EXPECT, so a wrong kind does not hide a wrong text. Callers assert that the result
// holds no value first, since reading error() of a successful std::expected is undefined.
void expect_error(const Error& error, ErrorKind kind, std::string_view text) {
  EXPECT_EQ(error.kind, kind) << error.message;
  EXPECT_NE(error.message.find(text), std::string::npos) << error.message;
}

TEST_F(ErrorsTest, ResourcesBeyondTheDeviceAreRefused) {
  // The cast comes before the shift because a plain int cannot be shifted by 40. The size of 2^40
  // bytes, 1 TiB, is expected to fail as OutOfMemory, not as a broken usage rule.
  auto huge = device.create_buffer({.label = "huge", .size = std::uint64_t(1) << 40, .usage = BufferUsage::Vertex});
  ASSERT_FALSE(huge.has_value());
  expect_error(huge.error(), ErrorKind::OutOfMemory, "out of GPU memory for buffer \"huge\"");

  // One texel above the device's own limit, so the case holds on any GPU; height and layer count
  // stay at 1 to leave the width as the only reason for refusal.
  auto wide = device.create_texture({.label = "wide",
                                     .size = {device.limits().max_texture_dimension_2d + 1, 1, 1},
                                     .usage = TextureUsage::TextureBinding});
  ASSERT_FALSE(wide.has_value());
  expect_error(wide.error(), ErrorKind::Validation, "texture \"wide\": size");

  // A third extent of 2 asks for two layers, here combined with 4 samples.
  auto multisampled_array = device.create_texture(
      {.label = "msaa array", .size = {4, 4, 2}, .sample_count = 4, .usage = TextureUsage::RenderAttachment});
  ASSERT_FALSE(multisampled_array.has_value());
  expect_error(multisampled_array.error(), ErrorKind::Validation, "sample count 4");
}

TEST_F(ErrorsTest, ADeviceRequestAboveTheAdaptersLimitsIsRefused) {
  const Adapter& adapter = testing::gpu().adapter;
  // Each case sets a single limit and names the text the error must contain, so a refusal for some
  // other limit does not pass. An alignment works the other way round from the maxima: the smaller
  // value is the greater demand, hence the 1.
  struct Case {
    RequiredLimits limits;
    const char* name;
  } cases[] = {
      {{.max_bind_groups = 1'000'000}, "maxBindGroups"},
      {{.max_uniform_buffer_binding_size = std::uint64_t(1) << 40}, "maxUniformBufferBindingSize"},
      {{.max_buffer_size = ~std::uint64_t(0)}, "maxBufferSize"},
      {{.min_storage_buffer_offset_alignment = 1}, "minStorageBufferOffsetAlignment"},
      {{.max_texture_dimension_2d = adapter.limits().max_texture_dimension_2d + 1}, "maxTextureDimension2D"},
  };
  for (const Case& c : cases) {
    auto refused = adapter.request_device({.label = "greedy", .required_limits = c.limits});
    // ASSERT ends the whole test at the first request that is granted, so the case name is
    // streamed to tell which one it was.
    ASSERT_FALSE(refused.has_value()) << c.name;
    expect_error(refused.error(), ErrorKind::DeviceCreation, c.name);
  }
}

TEST_F(ErrorsTest, AGrantedDeviceKeepsToTheRequestedLimits) {
  const Adapter& adapter = testing::gpu().adapter;
  Device modest = must(adapter.request_device(
      {.label = "modest",
       .required_limits = {.max_texture_array_layers = 8, .min_storage_buffer_offset_alignment = 256}}));
  // The device reports the 8 it was asked for, even where the adapter could do more; code written
  // against the modest limit then fails the same way on every machine.
  EXPECT_EQ(modest.limits().max_texture_array_layers, 8u);
  // Nine layers is one more than the granted 8.
  auto layered = modest.create_texture({.label = "layers", .size = {4, 4, 9}, .usage = TextureUsage::TextureBinding});
  ASSERT_FALSE(layered.has_value());
  BindGroupLayout layout = must(modest.create_bind_group_layout(
      {.label = "storage",
       .entries = {{0, ShaderStage::Fragment, BufferBindingLayout{BufferBindingType::ReadOnlyStorage}}}}));
  Buffer buffer = must(modest.create_buffer({.label = "data", .size = 512, .usage = BufferUsage::Storage}));
  // Offset 128 is no multiple of the requested 256. The range ends at 128 + 64 = 192, well inside
  // the 512 bytes, so alignment is the only thing wrong.
  auto misaligned = modest.create_bind_group(
      {.label = "misaligned", .layout = layout, .entries = {{0, BufferBinding{buffer, 128, 64}}}});
  ASSERT_FALSE(misaligned.has_value());
  expect_error(misaligned.error(), ErrorKind::Validation, "not aligned to 256");
  // The counterpart with offset 256, ending at 320, must succeed; it shows that the offset alone
  // caused the refusal above.
  EXPECT_TRUE(
      modest.create_bind_group({.label = "aligned", .layout = layout, .entries = {{0, BufferBinding{buffer, 256, 64}}}})
          .has_value());
}

TEST_F(ErrorsTest, BindGroupsMustMatchTheirLayout) {
  BindGroupLayout layout =
      must(device.create_bind_group_layout({.entries = {{0, ShaderStage::Fragment, BufferBindingLayout{}},
                                                        {1, ShaderStage::Fragment, TextureBindingLayout{}}}}));
  Buffer uniform = must(device.create_buffer({.size = 64, .usage = BufferUsage::Uniform}));
  // Same size as the uniform buffer, so the usage is the only difference a case can trip over.
  Buffer vertex = must(device.create_buffer({.size = 64, .usage = BufferUsage::Vertex}));
  Texture sampled = must(device.create_texture({.size = {2, 2, 1}, .usage = TextureUsage::TextureBinding}));
  Texture unsampled = must(device.create_texture({.size = {2, 2, 1}, .usage = TextureUsage::RenderAttachment}));
  TextureView view = must(sampled.create_view());
  struct Case {
    const char* name;
    std::vector<BindGroupEntry> entries;
    const char* message;
  };
  // Each case breaks one rule and keeps the other entry valid. The missing binding case still
  // passes two entries, numbered 0 and 2, so comparing counts alone would not catch it. The range
  // case asks for 128 bytes of a 64-byte buffer.
  const Case cases[] = {
      {"missing binding", {{0, BufferBinding{uniform}}, {2, view}}, "lacks binding 1"},
      {"wrong buffer usage", {{0, BufferBinding{vertex}}, {1, view}}, "lacks Uniform usage"},
      {"range past the end", {{0, BufferBinding{uniform, 0, 128}}, {1, view}}, "out of bounds"},
      {"sampler for a texture",
       {{0, BufferBinding{uniform}}, {1, must(device.create_sampler({}))}},
       "expects a texture"},
      {"texture without binding usage",
       {{0, BufferBinding{uniform}}, {1, must(unsampled.create_view())}},
       "lacks TextureBinding"},
  };
  for (const Case& c : cases) {
    auto group = device.create_bind_group({.label = c.name, .layout = layout, .entries = c.entries});
    ASSERT_FALSE(group.has_value()) << c.name;
    expect_error(group.error(), ErrorKind::Validation, c.message);
  }
}

TEST_F(ErrorsTest, RecordingMistakesAreReportedByFinish) {
  Texture target = testing::make_target(device, 4, 4);
  // Differs from the first target in its format, for the case where pipeline and pass disagree.
  Texture other_format = testing::make_target(device, 4, 4, TextureFormat::Bgra8Unorm);
  testing::SolidDraw solid(device, {});
  Buffer vertices = testing::vertex_buffer(device, testing::quad(-1, -1, 1, 1, {1, 0, 0, 1}));
  BindGroupLayout dynamic_layout = must(device.create_bind_group_layout(
      {.entries = {{0, ShaderStage::Fragment, BufferBindingLayout{.has_dynamic_offset = true}}}}));
  Buffer uniform = must(device.create_buffer({.size = 512, .usage = BufferUsage::Uniform}));
  // The binding covers 16 bytes from 0; a dynamic offset moves that window through the 512-byte
  // buffer.
  BindGroup dynamic_group =
      must(device.create_bind_group({.layout = dynamic_layout, .entries = {{0, BufferBinding{uniform, 0, 16}}}}));
  struct Case {
    const char* name;
    Texture target;
    // The lambdas capture by reference, so the buffers, groups and offset arrays they use must
    // stay alive until the loop below has run them.
    std::function<void(RenderPass&)> record;
    const char* message;
  };
  // 100 is 4 * 25, so it is no multiple of any power of two above 4.
  const std::uint32_t unaligned[] = {100};
  // A multiple of 256, so it is meant to fail on range and not on alignment: 512 + 16 = 528 lies
  // past the 512 bytes.
  const std::uint32_t beyond[] = {512};
  // The recording calls give no result to check, so each case expects its message from finish. The
  // scissor case starts at x = 2 with width 4 and ends at 6, outside the 4 wide target, while its
  // rows 2 to 3 fit.
  const Case cases[] = {
      {"draw without pipeline", target, [&](RenderPass& p) { p.draw(3); }, "without a pipeline"},
      {"empty vertex buffer handle", target,
       [&](RenderPass& p) {
         // A complete valid setup comes first, which leaves the empty handle in slot 1 as the only
         // mistake.
         solid.bind(p, vertices);
         p.set_vertex_buffer(1, Buffer{});
       },
       "set_vertex_buffer 1"},
      {"pipeline for another format", other_format, [&](RenderPass& p) { solid.bind(p, vertices); },
       "does not fit the pass"},
      {"scissor outside", target, [&](RenderPass& p) { p.set_scissor_rect(2, 2, 4, 1); }, "leaves the 4x4"},
      {"unaligned dynamic offset", target, [&](RenderPass& p) { p.set_bind_group(0, dynamic_group, unaligned); },
       "dynamic offset 100"},
      {"dynamic offset past the end", target, [&](RenderPass& p) { p.set_bind_group(0, dynamic_group, beyond); },
       "dynamic offset 512"},
      {"missing dynamic offset", target, [&](RenderPass& p) { p.set_bind_group(0, dynamic_group); },
       "0 dynamic offsets for 1"},
  };
  for (const Case& c : cases) {
    // A new encoder for each case keeps one case's error from being reported by the next.
    CommandEncoder encoder = must(device.create_command_encoder({.label = c.name}));
    {
      // The pass lives in its own block so that it is gone before finish is called; a pass still
      // open is an error of its own and would mask the expected one.
      RenderPass pass = encoder.begin_render_pass({.color_attachments = {{.view = must(c.target.create_view())}}});
      c.record(pass);
    }
    auto finished = encoder.finish();
    ASSERT_FALSE(finished.has_value()) << c.name;
    expect_error(finished.error(), ErrorKind::Validation, c.message);
  }
}

TEST_F(ErrorsTest, PassesAndCommandBuffersAreUsedInOrderAndOnce) {
  Texture target = testing::make_target(device, 4, 4);
  CommandEncoder open = must(device.create_command_encoder({.label = "open"}));
  RenderPass pass = open.begin_render_pass({.color_attachments = {{.view = must(target.create_view())}}});
  // The pass is deliberately still alive here, so finish has to refuse.
  auto finished = open.finish();
  ASSERT_FALSE(finished.has_value());
  expect_error(finished.error(), ErrorKind::Validation, "render pass still open");
  // Ends the pass after its encoder has already failed; the test expects nothing from it beyond
  // returning normally.
  pass.end();

  CommandEncoder ended = must(device.create_command_encoder({.label = "ended"}));
  RenderPass used_late = ended.begin_render_pass({.color_attachments = {{.view = must(target.create_view())}}});
  used_late.end();
  // The draw comes after end and reports nothing itself; the mistake surfaces in finish.
  used_late.draw(3);
  auto late = ended.finish();
  ASSERT_FALSE(late.has_value());
  expect_error(late.error(), ErrorKind::Validation, "used after its end");

  CommandEncoder encoder = must(device.create_command_encoder());
  CommandBuffer commands = must(encoder.finish());
  // The buffer moves through taken into the queue, so commands is left moved-from. Submitting that
  // leftover must come back as a Validation error.
  CommandBuffer taken = std::move(commands);
  must(queue.submit(std::move(taken)));
  auto again = queue.submit(std::move(commands));  // NOLINT(bugprone-use-after-move): the point of the test
  ASSERT_FALSE(again.has_value());
  expect_error(again.error(), ErrorKind::Validation, "was submitted");
}

}  // namespace
}  // namespace kgpu
