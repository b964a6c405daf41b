// Copies between textures and buffers, and queue writes into textures.

#include <gtest/gtest.h>

#include "kgpu/kgpu.h"
#include "kgpu/testing/gpu_fixture.h"

namespace kgpu {
namespace {

using testing::must;

// Exercises texture and buffer copies end to end: each test creates resources on the fixture's
// device, fills textures with queue.write_texture, records or issues copies, and compares the
// bytes read back or the error returned. The helpers keep tests short: copy_to_buffer records one
// copy, finishes and submits it, and map then waits for the device and returns the buffer's
// contents. Expected values come from small hand-made patterns in which a texel's value reveals
// its source position, so a wrong pitch, origin or layer shows up as a wrong number.
class CopyTest : public testing::GpuTest {
 protected:
  // Both copy usages are set so that a test can use the same texture as source or destination;
  // must() fails the test if creation does.
  Texture texture(Extent3d size, TextureFormat format = TextureFormat::Rgba8Unorm) {
    return must(
        device.create_texture({.label = "copied",
                               .size = size,
                               .format = format,
                               .usage = TextureUsage::CopySrc | TextureUsage::CopyDst | TextureUsage::TextureBinding}));
  }
  Buffer read_buffer(std::uint64_t size) {
    return must(device.create_buffer(
        {.label = "read-back", .size = size, .usage = BufferUsage::MapRead | BufferUsage::CopyDst}));
  }
  // Blocks until the buffer is readable: map_async only files the request, and poll(Wait) drives
  // it to completion. The bytes are copied into a vector before unmap(), because the mapped range
  // may not be read after it.
  std::vector<std::uint8_t> map(const Buffer& buffer) {
    buffer.map_async(0, buffer.size(), [](Result<void> r) { EXPECT_TRUE(r.has_value()); });
    must(device.poll(PollMode::Wait));
    auto bytes = buffer.mapped_range();
    auto begin = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::vector<std::uint8_t> result(begin, begin + bytes.size());
    buffer.unmap();
    return result;
  }
  // Passes on errors from both stages, since bad ranges recorded in the encoder surface at
  // finish() and the rest at submit(). Tests can thus check a refusal instead of aborting on it.
  Result<void> copy_to_buffer(const TextureCopy& source, const BufferCopy& destination, Extent3d size) {
    CommandEncoder encoder = must(device.create_command_encoder({.label = "copy"}));
    encoder.copy_texture_to_buffer(source, destination, size);
    auto commands = encoder.finish();
    if (!commands) return std::unexpected(commands.error());
    return queue.submit(std::move(*commands));
  }
};

TEST_F(CopyTest, TextureRowsLandAt256BytePitch) {
  // A 5x3 texture (20-byte rows); texel (x, y) = (10x, 10y, 7, 255). The buffer is exactly as long as
  // the last row needs: two full pitches and one row.
  Texture source = texture({5, 3, 1});
  std::vector<std::uint8_t> texels;
  for (std::uint8_t y = 0; y < 3; ++y) {
    for (std::uint8_t x = 0; x < 5; ++x)
      texels.insert(texels.end(), {std::uint8_t(10 * x), std::uint8_t(10 * y), 7, 255});
  }
  // The upload uses tight 20-byte rows while the copy below uses a 256-byte pitch, so the two
  // layouts cannot be confused unnoticed.
  must(queue.write_texture({source}, testing::bytes_of(texels), {.bytes_per_row = 20}, {5, 3, 1}));
  Buffer buffer = read_buffer(2 * 256 + 20);
  must(copy_to_buffer({source}, {buffer, {.bytes_per_row = 256}}, {5, 3, 1}));
  std::vector<std::uint8_t> bytes = map(buffer);
  for (std::uint32_t y = 0; y < 3; ++y) {
    for (std::uint32_t x = 0; x < 5; ++x) {
      // Texel (4, 2) starts at 2 * 256 + 4 * 4 = 528 and ends at byte 531, the last of the 532 in
      // the buffer. The padding between rows is not compared.
      const std::size_t at = y * 256 + x * 4;
      EXPECT_EQ(bytes[at], 10 * x);
      EXPECT_EQ(bytes[at + 1], 10 * y);
      EXPECT_EQ(bytes[at + 2], 7);
    }
  }
}

TEST_F(CopyTest, BadTextureToBufferCopiesAreRefused) {
  struct Case {
    const char* name;
    Origin3d origin;
    std::uint32_t bytes_per_row;
    std::uint64_t buffer_size;
    const char* message;
  };
  // Each row breaks one rule. Pitch 0 divides evenly by 256 but is expected to be refused with the
  // same message. The short buffer has 531 bytes, one less than the copy needs, and origin x = 1
  // plus width 5 reaches 6 in a texture 5 wide.
  const Case cases[] = {
      {"unaligned pitch", {}, 20, 1024, "not a multiple of 256"},
      {"pitch shorter than a row", {}, 0, 1024, "not a multiple of 256"},
      {"buffer too short", {}, 256, 2 * 256 + 19, "do not fit buffer"},
      {"region outside the texture", {1, 0, 0}, 256, 1024, "leaves texture"},
  };
  Texture source = texture({5, 3, 1});
  for (const Case& c : cases) {
    auto result =
        copy_to_buffer({source, c.origin}, {read_buffer(c.buffer_size), {.bytes_per_row = c.bytes_per_row}}, {5, 3, 1});
    // Has to be an ASSERT: reading error() from a result that holds a value is undefined
    // behaviour.
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().kind, ErrorKind::Validation) << c.name;
    EXPECT_NE(result.error().message.find(c.message), std::string::npos) << c.name << ": " << result.error().message;
  }
}

TEST_F(CopyTest, TextureToTextureCopiesMoveRegionsBetweenLayers) {
  // An R8 atlas of two 4x4 layers: move the 2x2 block at (1, 1) of layer 0 to (2, 0) of layer 1, and
  // the whole of layer 0 into a second texture. Texels nobody wrote read as zero.
  Texture atlas = texture({4, 4, 2}, TextureFormat::R8Unorm);
  // Texel (x, y) holds 100 + 4y + x, so the block at (1, 1) holds 105, 106 in its first row and
  // 109, 110 in its second.
  std::array<std::uint8_t, 16> pattern;
  for (std::uint8_t i = 0; i < 16; ++i) pattern[i] = 100 + i;
  must(queue.write_texture({atlas}, testing::bytes_of(pattern), {.bytes_per_row = 4}, {4, 4, 1}));
  Texture copy = texture({4, 4, 1}, TextureFormat::R8Unorm);

  CommandEncoder encoder = must(device.create_command_encoder());
  // Source and destination are the same texture but different layers, so the regions do not
  // overlap.
  encoder.copy_texture_to_texture({atlas, {1, 1, 0}}, {atlas, {2, 0, 1}}, {2, 2, 1});
  encoder.copy_texture_to_texture({atlas}, {copy}, {4, 4, 1});
  must(queue.submit(must(encoder.finish())));

  testing::Image layer1 = testing::read_texture(device, atlas, 1);
  EXPECT_EQ(layer1.at(2, 0)[0], 100 + 5);
  EXPECT_EQ(layer1.at(3, 0)[0], 100 + 6);
  EXPECT_EQ(layer1.at(2, 1)[0], 100 + 9);
  EXPECT_EQ(layer1.at(3, 1)[0], 100 + 10);
  EXPECT_EQ(layer1.at(0, 0)[0], 0);
  EXPECT_EQ(layer1.at(3, 3)[0], 0);
  testing::Image whole = testing::read_texture(device, copy);
  EXPECT_EQ(std::vector<std::uint8_t>(pattern.begin(), pattern.end()), whole.bytes);
}

TEST_F(CopyTest, OverlappingOrMismatchedTextureCopiesAreRefused) {
  Texture atlas = texture({4, 4, 1}, TextureFormat::R8Unorm);
  Texture rgba = texture({4, 4, 1});
  // The 2x2 regions at (0, 0) and (1, 1) share texel (1, 1). Each bad copy gets its own encoder,
  // because an encoder keeps its recording errors until finish() and one refusal would hide the
  // other.
  CommandEncoder overlapping = must(device.create_command_encoder());
  overlapping.copy_texture_to_texture({atlas, {0, 0, 0}}, {atlas, {1, 1, 0}}, {2, 2, 1});
  EXPECT_FALSE(overlapping.finish().has_value());
  CommandEncoder mismatched = must(device.create_command_encoder());
  mismatched.copy_texture_to_texture({atlas}, {rgba}, {2, 2, 1});
  EXPECT_FALSE(mismatched.finish().has_value());
}

TEST_F(CopyTest, WriteTextureTakesRowsAtTheGivenPitch) {
  // Rows 3 bytes long, 8 bytes apart in the data, written into the lower-right 3x2 corner of an R8
  // texture; too little data is refused.
  Texture target = texture({4, 3, 1}, TextureFormat::R8Unorm);
  // The 9s are filler that must not reach the texture. With offset 2 and pitch 8 the rows are
  // bytes 2 to 4 (1, 2, 3) and 10 to 12 (4, 5, 6).
  const std::uint8_t data[] = {9, 9, 1, 2, 3, 9, 9, 9, 9, 9, 4, 5, 6};
  must(queue.write_texture({target, {1, 1, 0}}, testing::bytes_of(data), {.offset = 2, .bytes_per_row = 8}, {3, 2, 1}));
  testing::Image image = testing::read_texture(device, target);
  EXPECT_EQ(image.bytes, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 1, 2, 3, 0, 4, 5, 6}));

  // The region fits the texture, so the data length alone is at fault: the layout needs 2 + 8 + 3
  // = 13 bytes and gets 10.
  auto short_data = queue.write_texture({target}, std::span(testing::bytes_of(data)).first(10),
                                        {.offset = 2, .bytes_per_row = 8}, {3, 2, 1});
  ASSERT_FALSE(short_data.has_value());
  EXPECT_EQ(short_data.error().kind, ErrorKind::Validation);
}

}  // namespace
}  // namespace kgpu
