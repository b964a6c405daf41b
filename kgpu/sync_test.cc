// Completion and lifetimes: map_async and work-done callbacks fire inside poll, objects dropped while
// the GPU uses them live until it is done, and several threads share one device and queue.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "kgpu/kgpu.h"
#include "kgpu/testing/gpu_fixture.h"

namespace kgpu {
namespace {

using testing::must;

class SyncTest : public testing::GpuTest {
 protected:
  Buffer mappable(std::uint64_t size, BufferUsage usage = BufferUsage::MapRead | BufferUsage::CopyDst) {
    return must(device.create_buffer({.label = "mappable", .size = size, .usage = usage}));
  }
};

TEST_F(SyncTest, MapCompletesInsidePollWithTheWrittenBytes) {
  Buffer buffer = mappable(8);
  const std::uint32_t values[] = {0x01020304, 0xdeadbeef};
  must(queue.write_buffer(buffer, 0, testing::bytes_of(values)));
  int calls = 0;
  buffer.map_async(4, 4, [&](Result<void> r) {
    EXPECT_TRUE(r.has_value());
    ++calls;
  });
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(buffer.mapped_range().empty());
  must(device.poll(PollMode::Wait));
  EXPECT_EQ(calls, 1);
  std::span<const std::byte> mapped = buffer.mapped_range();
  ASSERT_EQ(mapped.size(), 4u);
  std::uint32_t value = 0;
  std::memcpy(&value, mapped.data(), 4);
  EXPECT_EQ(value, 0xdeadbeef);
  buffer.unmap();
  EXPECT_TRUE(buffer.mapped_range().empty());
  must(device.poll(PollMode::Wait));
  EXPECT_EQ(calls, 1);
}

TEST_F(SyncTest, MapMisuseFailsThroughTheCallback) {
  struct Case {
    const char* name;
    Buffer buffer;
    std::uint64_t offset, size;
    const char* message;
  };
  Buffer busy = mappable(16);
  busy.map_async(0, 16, [](Result<void>) {});
  const Case cases[] = {
      {"no MapRead usage", mappable(16, BufferUsage::CopyDst), 0, 16, "lacks MapRead"},
      {"range outside", mappable(16), 8, 16, "lies outside"},
      {"already being mapped", busy, 0, 16, "already mapped"},
  };
  for (const Case& c : cases) {
    std::optional<Result<void>> outcome;
    c.buffer.map_async(c.offset, c.size, [&](Result<void> r) { outcome = std::move(r); });
    EXPECT_FALSE(outcome.has_value()) << c.name << ": fired before poll";
    must(device.poll(PollMode::Poll));
    ASSERT_TRUE(outcome.has_value()) << c.name;
    ASSERT_FALSE(outcome->has_value()) << c.name;
    EXPECT_NE(outcome->error().message.find(c.message), std::string::npos)
        << c.name << ": " << outcome->error().message;
  }
}

TEST_F(SyncTest, SubmitsAndWritesRefuseABufferThatIsMapped) {
  Buffer buffer = mappable(256);
  buffer.map_async(0, 256, [](Result<void>) {});
  must(device.poll(PollMode::Wait));
  const std::uint32_t value = 1;
  auto written = queue.write_buffer(buffer, 0, testing::bytes_of(std::span(&value, 1)));
  ASSERT_FALSE(written.has_value());
  EXPECT_NE(written.error().message.find("mapped"), std::string::npos);
  Texture texture =
      must(device.create_texture({.size = {1, 1, 1}, .usage = TextureUsage::CopySrc | TextureUsage::TextureBinding}));
  CommandEncoder encoder = must(device.create_command_encoder());
  encoder.copy_texture_to_buffer({texture}, {buffer, {.bytes_per_row = 256}}, {1, 1, 1});
  auto submitted = queue.submit(must(encoder.finish()));
  ASSERT_FALSE(submitted.has_value());
  EXPECT_NE(submitted.error().message.find("mapped"), std::string::npos);
}

TEST_F(SyncTest, WorkDoneCallbacksFireInOrderAfterTheWork) {
  must(device.poll(PollMode::Wait));
  std::vector<int> order;
  Texture target = testing::make_target(device, 4, 4);
  auto clear = [&] {
    CommandEncoder encoder = must(device.create_command_encoder());
    encoder.begin_render_pass({.color_attachments = {{.view = must(target.create_view())}}});
    return must(encoder.finish());
  };
  must(queue.submit(clear()));
  queue.on_submitted_work_done([&] { order.push_back(1); });
  must(queue.submit(clear()));
  queue.on_submitted_work_done([&] { order.push_back(2); });
  EXPECT_TRUE(order.empty());
  // Whether the work was still in flight when the poll began depends on how fast the GPU is (lavapipe
  // may be done already); either way both callbacks have fired, in order, when it returns.
  ASSERT_TRUE(device.poll(PollMode::Wait).has_value());
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(device.poll(PollMode::Wait), true);
  EXPECT_EQ(device.poll(PollMode::Poll), true);
}

TEST_F(SyncTest, ObjectsDroppedInFlightLiveUntilTheGpuIsDone) {
  // Everything but the read-back buffer goes right after the submit; validation would report any
  // object destroyed while the GPU still used it.
  Buffer result = mappable(512);
  {
    Texture target = testing::make_target(device, 2, 2);
    testing::SolidDraw solid(device, {});
    Buffer vertices = testing::vertex_buffer(device, testing::quad(-1, -1, 1, 1, {0, 1, 0, 1}));
    CommandEncoder encoder = must(device.create_command_encoder());
    {
      RenderPass pass = encoder.begin_render_pass({.color_attachments = {{.view = must(target.create_view())}}});
      solid.bind(pass, vertices);
      pass.draw(4);
    }
    encoder.copy_texture_to_buffer({target}, {result, {.bytes_per_row = 256}}, {2, 2, 1});
    must(queue.submit(must(encoder.finish())));
  }
  bool mapped = false;
  result.map_async(0, 4, [&](Result<void> r) { mapped = r.has_value(); });
  must(device.poll(PollMode::Wait));
  ASSERT_TRUE(mapped);
  EXPECT_EQ(std::to_integer<int>(result.mapped_range()[1]), 255);
}

long minor_page_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// A software device's memory is the process's own. Its pages fault in when the texture is made, not while
// the queue zero-fills it: there they would come in one by one with every later submission waiting.
TEST_F(SyncTest, ANewTexturesMemoryIsInPlaceBeforeItsFirstSubmit) {
  if (testing::gpu().adapter.info().device_type != DeviceType::Cpu)
    GTEST_SKIP() << "device memory is not the process's";
  constexpr std::uint32_t kSide = 2048;  // 16 MB of depth: 4,096 pages of 4 KB
  Texture texture = must(device.create_texture({.label = "fresh",
                                                .size = {kSide, kSide, 1},
                                                .format = TextureFormat::Depth32Float,
                                                .usage = TextureUsage::RenderAttachment}));
  const long before = minor_page_faults();
  must(queue.submit(must(must(device.create_command_encoder()).finish())));
  must(device.poll(PollMode::Wait));
  EXPECT_LT(minor_page_faults() - before, long{kSide} * kSide * 4 / 4096 / 8);
}

TEST_F(SyncTest, EmptyBuffersExistButCannotBeBound) {
  Buffer empty = must(device.create_buffer({.label = "empty", .size = 0, .usage = BufferUsage::Vertex}));
  EXPECT_EQ(empty.size(), 0u);
  Buffer also_empty = must(device.create_buffer_init({.label = "empty too", .usage = BufferUsage::Vertex}));
  EXPECT_EQ(also_empty.size(), 0u);
  Texture target = testing::make_target(device, 2, 2);
  CommandEncoder encoder = must(device.create_command_encoder());
  {
    RenderPass pass = encoder.begin_render_pass({.color_attachments = {{.view = must(target.create_view())}}});
    pass.set_vertex_buffer(0, empty);
  }
  auto finished = encoder.finish();
  ASSERT_FALSE(finished.has_value());
  EXPECT_NE(finished.error().message.find("empty"), std::string::npos);
}

TEST_F(SyncTest, ThreadsShareTheDeviceAndTheQueue) {
  // Four threads create objects, record, write and submit while a fifth polls; the queue lock keeps
  // Vulkan's queue rules (validation checks them), and every callback fires once.
  constexpr int kThreads = 4;
  constexpr int kRounds = 20;
  std::atomic<int> done{0};
  std::atomic<bool> stop{false};
  std::thread poller([&] {
    while (!stop) must(device.poll(PollMode::Poll));
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      Texture target = testing::make_target(device, 4, 4);
      TextureView view = must(target.create_view());
      Buffer uniform = must(
          device.create_buffer({.label = "uniform", .size = 16, .usage = BufferUsage::Uniform | BufferUsage::CopyDst}));
      for (int round = 0; round < kRounds; ++round) {
        const float value[4] = {float(t), float(round), 0, 1};
        must(queue.write_buffer(uniform, 0, testing::bytes_of(value)));
        CommandEncoder encoder = must(device.create_command_encoder());
        encoder.begin_render_pass({.color_attachments = {{.view = view, .clear_value = {0, 0, float(t) / 4, 1}}}});
        must(queue.submit(must(encoder.finish())));
        queue.on_submitted_work_done([&] { ++done; });
      }
    });
  }
  for (auto& worker : workers) worker.join();
  must(device.poll(PollMode::Wait));
  stop = true;
  poller.join();
  must(device.poll(PollMode::Wait));
  EXPECT_EQ(done, kThreads * kRounds);
}

TEST_F(SyncTest, MapAndWaitReturnsTheBytesWhileAnotherThreadPolls) {
  // The other thread's poll can take the map's callback away from the caller's own poll; the mapping must
  // still be complete when the call returns.
  std::atomic<bool> stop{false};
  std::thread poller([&] {
    while (!stop) must(device.poll(PollMode::Poll));
  });
  Buffer buffer = mappable(4);
  for (std::uint32_t round = 0; round < 300; ++round) {
    const std::uint32_t value_in[] = {round};
    must(queue.write_buffer(buffer, 0, testing::bytes_of(value_in)));
    ASSERT_TRUE(map_and_wait(device, buffer, 0, 4).has_value()) << "round " << round;
    std::span<const std::byte> mapped = buffer.mapped_range();
    ASSERT_EQ(mapped.size(), 4u) << "round " << round;
    std::uint32_t value = 0;
    std::memcpy(&value, mapped.data(), 4);
    EXPECT_EQ(value, round);
    buffer.unmap();
  }
  stop = true;
  poller.join();
}

TEST_F(SyncTest, TheLastDeviceHandleCompletesEverythingAndLeavesNothingBehind) {
  // A device of its own, dropped with a draw, a queue write, a map and a work-done callback in
  // flight. Destroying the VkDevice afterwards makes validation report any object kgpu failed to
  // destroy.
  bool done = false;
  std::optional<Result<void>> mapped;
  Buffer result;
  {
    Device own = must(testing::gpu().adapter.request_device({.label = "short-lived"}));
    Texture target = testing::make_target(own, 2, 2);
    testing::SolidDraw solid(own, {});
    Buffer vertices = testing::vertex_buffer(own, testing::quad(-1, -1, 1, 1, {0, 1, 0, 1}));
    result = must(own.create_buffer({.size = 512, .usage = BufferUsage::MapRead | BufferUsage::CopyDst}));
    CommandEncoder encoder = must(own.create_command_encoder());
    {
      RenderPass pass = encoder.begin_render_pass({.color_attachments = {{.view = must(target.create_view())}}});
      solid.bind(pass, vertices);
      pass.draw(4);
    }
    encoder.copy_texture_to_buffer({target}, {result, {.bytes_per_row = 256}}, {2, 2, 1});
    must(own.queue().submit(must(encoder.finish())));
    const float green[4] = {0, 1, 0, 1};
    Buffer scratch = must(own.create_buffer({.size = 16, .usage = BufferUsage::Uniform | BufferUsage::CopyDst}));
    must(own.queue().write_buffer(scratch, 0, testing::bytes_of(green)));
    result.map_async(0, 4, [&](Result<void> r) { mapped = std::move(r); });
    own.queue().on_submitted_work_done([&] { done = true; });
  }
  EXPECT_TRUE(done);
  ASSERT_TRUE(mapped.has_value());
  EXPECT_TRUE(mapped->has_value());
  EXPECT_EQ(std::to_integer<int>(result.mapped_range()[1]), 255);

  // With no device handle left nobody polls: a late map request fails at once.
  result.unmap();
  mapped.reset();
  result.map_async(0, 4, [&](Result<void> r) { mapped = std::move(r); });
  ASSERT_TRUE(mapped.has_value());
  EXPECT_FALSE(mapped->has_value());
}

}  // namespace
}  // namespace kgpu
