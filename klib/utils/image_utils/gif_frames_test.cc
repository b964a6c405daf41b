#include "klib/utils/image_utils/gif_frames.h"

#include <gtest/gtest.h>

#include "klib/utils/image_utils/image_helpers.h"
#include "klib/utils/image_utils/testing/image_fixtures.h"

namespace klib {
namespace {

using testing::GifFrame;

// Colour indices of the palette below.
constexpr uint8_t K = 0, R = 1, G = 2, B = 3;
const std::vector<uint8_t> kBlackRedGreenBlue = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};

// One letter per canvas pixel: K R G B for the opaque colours, '.' for transparent.
std::string picture(const std::vector<uint8_t>& rgba) {
  std::string out;
  for (size_t i = 0; i < rgba.size(); i += 4) {
    if (rgba[i + 3] == 0) {
      out += '.';
    } else if (rgba[i] == 255) {
      out += 'R';
    } else if (rgba[i + 1] == 255) {
      out += 'G';
    } else if (rgba[i + 2] == 255) {
      out += 'B';
    } else {
      out += 'K';
    }
  }
  return out;
}

// Every frame of a GIF as pictures, with the delays in milliseconds.
std::vector<std::pair<std::string, uint32_t>> play(uint16_t w, uint16_t h, const std::vector<GifFrame>& frames,
                                                   const std::vector<uint8_t>& palette = kBlackRedGreenBlue) {
  auto dec = open_frame_decoder(ImageSource::from_bytes(testing::write_gif(w, h, palette, frames)), false);
  EXPECT_TRUE(dec.has_value());
  std::vector<std::pair<std::string, uint32_t>> out;
  if (!dec) return out;
  EXPECT_EQ((*dec)->width(), w);
  EXPECT_EQ((*dec)->height(), h);
  for (;;) {
    auto frame = (*dec)->next();
    EXPECT_TRUE(frame.has_value()) << frame.error().text;
    if (!frame || !*frame) return out;
    EXPECT_EQ((*frame)->delay_denom_ms, 1u);
    out.emplace_back(picture((*frame)->rgba), (*frame)->delay_numer_ms);
  }
}

std::vector<uint8_t> fill(size_t n, uint8_t index) { return std::vector<uint8_t>(n, index); }

TEST(GifFramesTest, DisposalMethodsShapeTheNextFrame) {
  struct Case {
    const char* name;
    int disposal;
    const char* second_frame;  // the canvas after the 1 x 1 blue frame that follows
  };
  // A red 3 x 3 frame, then a green 2 x 2 frame at (1, 1) with the disposal under test, then a blue
  // pixel at (0, 0).
  const Case cases[] = {
      {"unspecified", 0,
       "BRR"
       "RGG"
       "RGG"},
      {"keep", 1,
       "BRR"
       "RGG"
       "RGG"},
      {"background", 2,
       "BRR"
       "R.."
       "R.."},
      {"previous", 3,
       "BRR"
       "RRR"
       "RRR"},
  };
  for (const Case& c : cases) {
    auto frames = play(3, 3,
                       {{0, 0, 3, 3, fill(9, R), {}, 10, 1},
                        {1, 1, 2, 2, fill(4, G), {}, 20, c.disposal},
                        {0, 0, 1, 1, {B}, {}, 0, 1}});
    ASSERT_EQ(frames.size(), 3u) << c.name;
    EXPECT_EQ(frames[0].first,
              "RRR"
              "RRR"
              "RRR")
        << c.name;
    EXPECT_EQ(frames[1].first,
              "RRR"
              "RGG"
              "RGG")
        << c.name;
    EXPECT_EQ(frames[2].first, c.second_frame) << c.name;
    EXPECT_EQ(frames[0].second, 100u);
    EXPECT_EQ(frames[1].second, 200u);
    EXPECT_EQ(frames[2].second, 0u);
  }
}

TEST(GifFramesTest, RestoreToPreviousUndoesOnlyItsOwnFrame) {
  // The canvas starts transparent; a frame restored to the previous state leaves it so.
  auto frames = play(2, 1, {{0, 0, 1, 1, {G}, {}, 10, 3}, {1, 0, 1, 1, {B}, {}, 10, 3}, {0, 0, 1, 1, {R}, {}, 10, 0}});
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].first, "G.");
  EXPECT_EQ(frames[1].first, ".B");
  EXPECT_EQ(frames[2].first, "R.");
}

TEST(GifFramesTest, TransparentAndOutOfRangeIndicesLeaveTheCanvas) {
  auto frames = play(4, 1,
                     {{0, 0, 4, 1, fill(4, R), {}, 10, 1},
                      // Index 0 is transparent; index 9 is past the 4-colour table.
                      {0, 0, 4, 1, {K, G, 9, B}, {}, 10, 1, K}});
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].first, "RGRB");
}

TEST(GifFramesTest, LocalTableInterlaceAndClipping) {
  // An interlaced 1 x 10 column: rows come in four passes but land in order.
  std::vector<uint8_t> column = {R, G, B, K, R, G, B, K, R, G};
  auto interlaced = play(1, 10, {{0, 0, 1, 10, column, {}, 10, 0, -1, true}});
  ASSERT_EQ(interlaced.size(), 1u);
  EXPECT_EQ(interlaced[0].first, "RGBKRGBKRG");

  // A local table replaces the global one; a frame hanging over the canvas edge is cut off.
  const std::vector<uint8_t> local = {0, 0, 255, 0, 255, 0};
  auto clipped = play(3, 2, {{2, 1, 3, 3, fill(9, 1), local, 10}});
  ASSERT_EQ(clipped.size(), 1u);
  EXPECT_EQ(clipped[0].first,
            "..."
            "..G");
}

TEST(GifFramesTest, FrameWithoutAColourTableIsAnError) {
  // The encoder insists on a table, so write one and then take it out of the screen descriptor.
  auto gif = testing::write_gif(1, 1, {0, 0, 0, 1, 1, 1}, {{0, 0, 1, 1, {0}}});
  ASSERT_EQ(gif[10] & 0x87, 0x80);  // a global table of two colours
  gif[10] &= 0x7F;
  gif.erase(gif.begin() + 13, gif.begin() + 19);
  auto dec = open_frame_decoder(ImageSource::from_bytes(gif), false);
  ASSERT_TRUE(dec.has_value());
  for (int i = 0; i < 2; ++i) {  // the decoder keeps failing, it does not carry on with garbage
    auto frame = (*dec)->next();
    ASSERT_FALSE(frame.has_value());
    EXPECT_EQ(frame.error().text, "GIF decoding failed: frame without a colour table");
  }
}

TEST(GifFramesTest, EndStaysTheEnd) {
  auto dec = open_frame_decoder(
      ImageSource::from_bytes(testing::write_gif(1, 1, kBlackRedGreenBlue, {{0, 0, 1, 1, {R}}})), false);
  ASSERT_TRUE(dec.has_value());
  EXPECT_TRUE((*dec)->next()->has_value());
  EXPECT_FALSE((*dec)->next()->has_value());
  EXPECT_FALSE((*dec)->next()->has_value());
}

TEST(GifFramesTest, EmptyFrameIsSkippedOver) {
  auto frames = play(2, 1, {{0, 0, 0, 0, {}, {}, 10, 1}, {1, 0, 1, 1, {G}, {}, 10}});
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].first, "..");
  EXPECT_EQ(frames[1].first, ".G");
}

}  // namespace
}  // namespace klib
