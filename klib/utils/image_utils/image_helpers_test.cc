/*
 * Exercises image sources, still decoding, frame decoding and size probing, mainly on pictures
 * built in memory by the image_fixtures writers, so that the expected pixels are known exactly or
 * within a small tolerance. decode_bytes() and decode_ok() wrap bytes in an ImageSource and run
 * decode_image() on them. Two generators feed several tests: oversized_pictures() patches headers
 * to claim huge sizes, and broken_pictures() cuts or damages valid files. Their patch offsets
 * depend on the layout the writers give each format, so a change to a writer can move them. JPEG
 * results are also compared with libjpeg used directly.
 */
#include "klib/utils/image_utils/image_helpers.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "klib/task/timer.h"
#include "klib/utils/image_utils/jpeg_decoder.h"
#include "klib/utils/image_utils/raster.h"
#include "klib/utils/image_utils/testing/image_fixtures.h"

namespace klib {
namespace {

using testing::pattern_rgba;

const std::atomic<uint8_t> kNotCancelled{0};
constexpr const char* kUndetermined = "The image format could not be determined";
// 512 * 1024 * 1024 = 536870912. Tests compare the whole text, so a change of the wording or of
// the limit shows up here.
constexpr const char* kTooLarge = "Image too large: decoding needs more than the memory limit of 536870912 bytes";

std::vector<uint8_t> text_bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::vector<uint8_t> rgba_png(uint32_t w, uint32_t h, const std::vector<uint8_t>& rgba) {
  return testing::write_png({w, h, 6, 8}, rgba);
}

ImageResult<std::optional<DecodedImage>> decode_bytes(const std::vector<uint8_t>& bytes,
                                                      std::optional<FormatHint> hint = std::nullopt,
                                                      std::optional<MaxSize> max = std::nullopt) {
  return decode_image(ImageSource::from_bytes(bytes).open_reader().value(), hint, max, kNotCancelled);
}

// Decodes and insists on a picture.
DecodedImage decode_ok(const std::vector<uint8_t>& bytes, std::optional<FormatHint> hint = std::nullopt,
                       std::optional<MaxSize> max = std::nullopt) {
  // The error is streamed only when the expectation fails, so error() is not called on a
  // successful result. After a failure, or when decoding returns nothing, the caller gets an empty
  // image and its own comparisons fail instead of the process crashing.
  auto r = decode_bytes(bytes, hint, max);
  EXPECT_TRUE(r.has_value()) << r.error().text;
  if (!r || !*r) return {};
  return std::move(**r);
}

FormatHint path_hint(std::string p) { return {FormatHint::Kind::Path, std::move(p)}; }

std::vector<uint8_t> read_all(ImageReader& r) {
  std::vector<uint8_t> out;
  // Deliberately smaller than the test data: ten bytes take at least four reads, so a reader that
  // loses its position between calls is caught. A result of 0 is the only end mark.
  uint8_t buf[3];
  for (;;) {
    size_t n = r.read(buf).value();
    if (n == 0) return out;
    out.insert(out.end(), buf, buf + n);
  }
}

// A provider over fixed bytes that counts its copies.
struct CountingProvider : ImageSourceProvider {
  std::vector<uint8_t> bytes;
  // Shared, so that a copy made by duplicate() counts into the same integer as its original. It
  // must be set before the provider is copied, because duplicate() dereferences it
  // unconditionally.
  std::shared_ptr<int> duplicates;
  Future<ImageResult<Opened>> open() override {
    // Finishes only after a wait on a timer, so that the opener really has to sleep.
    co_await sleep(std::chrono::milliseconds(1));
    co_return Opened{open_image_reader_blocking(ImageSource::Bytes{std::make_shared<std::vector<uint8_t>>(bytes)}),
                     FormatHint{FormatHint::Kind::Mime, "image/png"}};
  }
  std::unique_ptr<ImageSourceProvider> duplicate() const override {
    ++*duplicates;
    return std::make_unique<CountingProvider>(*this);
  }
};

TEST(ImageSourceTest, EveryFormReadsTheSameBytesFromTheStart) {
  const std::vector<uint8_t> data = text_bytes("0123456789");
  testing::TempFile file(data);
  // Static storage keeps the bytes alive longer than any source or reader made from them in this
  // test.
  static const std::vector<uint8_t> kStatic = data;
  auto provider = std::make_unique<CountingProvider>();
  provider->bytes = data;
  // Needed although this test never looks at the count: the braced list below copies its elements
  // into the vector, and copying a Dyn source calls duplicate().
  provider->duplicates = std::make_shared<int>(0);
  std::vector<ImageSource> sources = {ImageSource::from_path(file.path()), ImageSource::from_bytes(data),
                                      ImageSource::from_static(kStatic), ImageSource::Dyn(std::move(provider))};
  for (const ImageSource& src : sources) {
    auto reader = src.open_reader();
    ASSERT_TRUE(reader.has_value()) << reader.error().text;
    EXPECT_EQ(read_all(**reader), data);
    // The reader has just been run to its end, so this also checks that seeking back works after
    // the end. Position 4 is counted from the start, hence the digits '4' and '5'.
    ASSERT_TRUE((*reader)->seek(4).has_value());
    uint8_t two[2];
    ASSERT_TRUE((*reader)->read_exact(two).has_value());
    EXPECT_EQ(two[0], '4');
    EXPECT_EQ(two[1], '5');
  }
}

TEST(ImageSourceTest, CopiesShareBytesAndDuplicateProviders) {
  ImageSource bytes = ImageSource::from_bytes(text_bytes("abc"));
  ImageSource copy = bytes;
  // Compares the shared pointers, not the contents: equal means that both sources hold the very
  // same buffer.
  EXPECT_EQ(std::get<ImageSource::Bytes>(copy.variant()).data, std::get<ImageSource::Bytes>(bytes.variant()).data);

  auto provider = std::make_unique<CountingProvider>();
  // Keeps a second handle on the counter, as the provider itself is moved into the source on the
  // next line.
  auto duplicates = provider->duplicates = std::make_shared<int>(0);
  ImageSource dyn = ImageSource::Dyn(std::move(provider));
  ImageSource dyn_copy = dyn;
  // Exactly one: the copy duplicates the provider, while moving it into the first source does not.
  EXPECT_EQ(*duplicates, 1);
}

TEST(ImageSourceTest, MissingFileGivesTheSystemError) {
  auto reader = ImageSource::from_path("/nonexistent/picture.png").open_reader();
  ASSERT_FALSE(reader.has_value());
  // The text carries the system's message and number for ENOENT, which is 2.
  EXPECT_EQ(reader.error().text, "No such file or directory (os error 2)");
}

TEST(DetectAnimFormatTest, LooksOnlyAtTheMarks) {
  const auto rgba = pattern_rgba(4, 4);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    ImageResult<std::optional<AnimFormat>> want;
  };
  // Detection reads 12 bytes before it looks at any mark. So "GIF89" fails although its mark is
  // complete, ten bytes of a WebP start fail too, and twelve zero bytes are just enough to answer
  // "neither". A still WebP counts as WebP, since the mark does not tell whether it is animated.
  const Case cases[] = {
      {"gif", testing::write_gif(4, 4, {0, 0, 0, 255, 255, 255}, {{0, 0, 1, 1, {1}}}), AnimFormat::Gif},
      {"animated webp", testing::write_animated_webp(4, 4, {{rgba, 10}, {pattern_rgba(4, 4, 1), 10}}),
       AnimFormat::WebP},
      {"still webp", testing::write_webp(4, 4, rgba), AnimFormat::WebP},
      {"png", rgba_png(4, 4, rgba), std::nullopt},
      {"twelve zero bytes", std::vector<uint8_t>(12), std::nullopt},
      {"five bytes", text_bytes("GIF89"), std::unexpected(ImageError{"failed to fill whole buffer"})},
      {"ten bytes", text_bytes("RIFF0000WE"), std::unexpected(ImageError{"failed to fill whole buffer"})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detect_anim_format(ImageSource::from_bytes(c.bytes)), c.want) << c.name;
  }
}

TEST(DecodeImageTest, ContentComesBeforeTheHintAndTheHintBeforeTheGuess) {
  const auto rgba = pattern_rgba(5, 3, 7, false);
  const auto png = rgba_png(5, 3, rgba);
  const auto webp = testing::write_webp(5, 3, rgba);

  // The PNG signature wins over a jpg hint.
  EXPECT_EQ(decode_ok(png, path_hint("/pictures/photo.jpg")).rgba, rgba);
  // WebP's mark is beyond the sniffed bytes: the hint decides, else the 16-byte guess.
  EXPECT_EQ(decode_ok(webp, path_hint("dir/anim.WEBP")).rgba, rgba);
  // No hint at all: the first 8 bytes match no signature, so the format comes from "RIFF" at 0 and
  // "WEBP" at 8 within the 16 bytes read next.
  EXPECT_EQ(decode_ok(webp).rgba, rgba);
  EXPECT_EQ(decode_ok(webp, FormatHint{FormatHint::Kind::Mime, "image/webp"}).rgba, rgba);
  // A wrong hint is believed: the PNG decoder gets the WebP file.
  auto wrong = decode_bytes(webp, path_hint("picture.png"));
  // Once a hint names a format, the later guess from the content is not tried, so the error comes
  // from the PNG decoder and not from format detection.
  ASSERT_FALSE(wrong.has_value());
  EXPECT_TRUE(wrong.error().text.starts_with("PNG decoding failed: ")) << wrong.error().text;
  // Hints that name no format fall through to the guess.
  for (const char* p : {".png", "dir/.png", "noext", "dir.png/..", "trailing.", "a.png/"}) {
    // In ".png" and "dir/.png" the only dot leads the name, "noext" has none, and ".." is no file
    // name, so these give no extension. "trailing." gives an empty one, which matches no format.
    // In each case the guess then finds the WebP.
    auto r = decode_bytes(webp, path_hint(p));
    if (std::string_view(p) == "a.png/") {
      // A trailing separator still names the file a.png.
      EXPECT_FALSE(r.has_value()) << p;
    } else {
      ASSERT_TRUE(r.has_value()) << p << ": " << r.error().text;
      EXPECT_EQ((*r)->rgba, rgba) << p;
    }
  }
}

TEST(DecodeImageTest, NothingToGoOnIsAnError) {
  // None of the three stages can answer: the empty, text and all-zero inputs carry no signature,
  // and neither "txt" nor "text/plain" names a known format. The empty input also checks that a
  // read of 0 bytes is handled as too short to match.
  for (const auto& bytes :
       {std::vector<uint8_t>{}, text_bytes("hello, world! this is text"), std::vector<uint8_t>(40)}) {
    for (auto hint : {std::optional<FormatHint>{}, std::optional(path_hint("notes.txt")),
                      std::optional(FormatHint{FormatHint::Kind::Mime, "text/plain"})}) {
      auto r = decode_bytes(bytes, hint);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text, kUndetermined);
    }
  }
}

TEST(DecodeImageTest, PngColourTypesBecomeRgba8) {
  struct Case {
    const char* name;
    testing::PngParams params;
    std::vector<uint8_t> rows;
    std::vector<uint8_t> want;
  };
  // Rows are the raw samples before filtering. Packed samples start at the high bit: 0b10100000 at
  // 1 bit gives 1, 0, 1, and 0b10000000 at 2 bits gives palette entries 2 and 0. A tRNS shorter
  // than the palette leaves the other entries opaque. 16-bit samples are rounded, not cut to their
  // high byte: 0xFF00 is 65280, and (65280 + 128) / 257 = 254 = 0xFE.
  const Case cases[] = {
      {"gray", {2, 1, 0, 8}, {0, 200}, {0, 0, 0, 255, 200, 200, 200, 255}},
      {"gray 1-bit", {3, 1, 0, 1}, {0b10100000}, {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255}},
      {"gray with tRNS", {2, 1, 0, 8, false, {}, {0, 9}}, {9, 10}, {9, 9, 9, 0, 10, 10, 10, 255}},
      {"gray + alpha", {1, 1, 4, 8}, {70, 30}, {70, 70, 70, 30}},
      {"rgb", {1, 1, 2, 8}, {1, 2, 3}, {1, 2, 3, 255}},
      {"rgb with tRNS", {2, 1, 2, 8, false, {}, {0, 1, 0, 2, 0, 3}}, {1, 2, 3, 1, 2, 4}, {1, 2, 3, 0, 1, 2, 4, 255}},
      {"palette with tRNS",
       {3, 1, 3, 8, false, {10, 20, 30, 40, 50, 60}, {128}},
       {0, 1, 0},
       {10, 20, 30, 128, 40, 50, 60, 255, 10, 20, 30, 128}},
      {"palette 2-bit",
       {2, 1, 3, 2, false, {1, 1, 1, 2, 2, 2, 3, 3, 3}, {}},
       {0b10000000},
       {3, 3, 3, 255, 1, 1, 1, 255}},
      {"gray 16-bit", {2, 1, 0, 16}, {0x12, 0x34, 0xFF, 0xFF}, {0x12, 0x12, 0x12, 255, 255, 255, 255, 255}},
      {"rgba 16-bit", {1, 1, 6, 16}, {0x80, 0x7F, 0x00, 0x80, 0x01, 0x00, 0xFF, 0x00}, {0x80, 0x00, 0x01, 0xFE}},
  };
  for (const Case& c : cases) {
    DecodedImage img = decode_ok(testing::write_png(c.params, c.rows));
    EXPECT_EQ(img.width, c.params.width) << c.name;
    EXPECT_EQ(img.height, c.params.height) << c.name;
    EXPECT_EQ(img.rgba, c.want) << c.name;
    EXPECT_EQ(img.scale, 1.0f) << c.name;
  }
}

TEST(DecodeImageTest, InterlacedPngDecodesInRowOrder) {
  // PNG interlacing works in 8 x 8 tiles. 9 x 11 goes past one tile in both directions without
  // filling the next, so passes with partial tiles are covered too.
  const auto rgba = pattern_rgba(9, 11, 3, false);
  testing::PngParams params{9, 11, 6, 8, true};
  EXPECT_EQ(decode_ok(testing::write_png(params, rgba)).rgba, rgba);
}

// Within `tolerance` of the wanted RGBA in every sample.
void expect_near(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, int tolerance, const char* name) {
  // ASSERT only leaves this helper, not the calling test. Checking the sizes first keeps the loop
  // within both vectors.
  ASSERT_EQ(got.size(), want.size()) << name;
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_NEAR(got[i], want[i], tolerance) << name << " at byte " << i;
  }
}

TEST(DecodeImageTest, OtherFormatsBecomeRgba8) {
  const uint32_t w = 16, h = 8;
  std::vector<uint8_t> gray(w * h, 90), rgb, cmyk;
  // One flat colour per picture: compression then disturbs the samples very little, so the
  // tolerances below can stay at a few levels.
  for (size_t i = 0; i < w * h; ++i) {
    rgb.insert(rgb.end(), {200, 40, 10});
    // Stored inverted, as CMYK files with an Adobe marker are: full magenta and yellow ink, no black.
    cmyk.insert(cmyk.end(), {255, 0, 0, 255});
  }
  auto repeat = [&](std::vector<uint8_t> px) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < w * h; ++i) out.insert(out.end(), px.begin(), px.end());
    return out;
  };
  const auto rgba = pattern_rgba(w, h, 2, false);
  auto opaque = rgba;
  for (size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
  std::vector<uint8_t> opaque_rgb;
  for (size_t i = 0; i < opaque.size(); i += 4)
    opaque_rgb.insert(opaque_rgb.end(), {opaque[i], opaque[i + 1], opaque[i + 2]});

  // JPEG is lossy, so small differences are allowed, and more for colour than for gray because of
  // the colour conversion. The CMYK samples 255, 0, 0, 255 become pure red: red is C * K / 255 =
  // 255, while green and blue are 0. The WebP results further down must match exactly.
  expect_near(decode_ok(testing::write_jpeg(w, h, 1, gray)).rgba, repeat({90, 90, 90, 255}), 1, "jpeg gray");
  expect_near(decode_ok(testing::write_jpeg(w, h, 3, rgb)).rgba, repeat({200, 40, 10, 255}), 3, "jpeg rgb");
  expect_near(decode_ok(testing::write_jpeg(w, h, 4, cmyk)).rgba, repeat({255, 0, 0, 255}), 3, "jpeg cmyk");
  EXPECT_EQ(decode_ok(testing::write_webp(w, h, rgba)).rgba, rgba);
  EXPECT_EQ(decode_ok(testing::write_webp(w, h, opaque)).rgba, opaque);
  // A GIF or an animated WebP shows its first frame.
  EXPECT_EQ(decode_ok(testing::write_animated_webp(w, h, {{rgba, 10}, {pattern_rgba(w, h, 9), 10}})).rgba, rgba);
  // The first frame's indices 1, 0 give the colours (9, 8, 7) and (0, 0, 0). The second frame
  // would turn the first pixel black, so the expected bytes show that it was not drawn.
  DecodedImage gif = decode_ok(testing::write_gif(2, 1, {0, 0, 0, 9, 8, 7}, {{0, 0, 2, 1, {1, 0}}, {0, 0, 1, 1, {0}}}));
  EXPECT_EQ(gif.rgba, (std::vector<uint8_t>{9, 8, 7, 255, 0, 0, 0, 255}));
}

TEST(DecodeImageTest, DownscalesOnlyAxesTwiceTheLimit) {
  struct Case {
    uint32_t w, h;
    MaxSize max;
    uint32_t want_w, want_h;
    float want_scale;
  };
  // An axis counts only from twice its limit on. 200 x 50 has a width of exactly 2 * 100, so the
  // scale is 0.5; 199 x 199 stays whole. For 300 x 150 only the width counts, yet both sides
  // shrink by a third. For 50 x 400 the width is 50 * 0.25 = 12.5, rounded to 13. A limit of 0
  // gives scale 0, but no side falls below 1.
  const Case cases[] = {
      {200, 50, {100, 100}, 100, 25, 0.5f},   {199, 199, {100, 100}, 199, 199, 1.0f},
      {150, 150, {100, 100}, 150, 150, 1.0f}, {300, 150, {100, 100}, 100, 50, 100.0f / 300.0f},
      {50, 400, {100, 100}, 13, 100, 0.25f},  {64, 64, {0, 0}, 1, 1, 0.0f},
  };
  for (const Case& c : cases) {
    auto png = rgba_png(c.w, c.h, pattern_rgba(c.w, c.h));
    DecodedImage img = decode_ok(png, std::nullopt, c.max);
    EXPECT_EQ(img.width, c.want_w) << c.w << "x" << c.h;
    EXPECT_EQ(img.height, c.want_h) << c.w << "x" << c.h;
    // Exact comparison of floats: the wanted value comes from the same single division that the
    // decoder does.
    EXPECT_EQ(img.scale, c.want_scale) << c.w << "x" << c.h;
    EXPECT_EQ(img.rgba.size(), size_t{c.want_w} * c.want_h * 4);
  }
}

// A smooth RGB gradient, `w` x `h`, that survives JPEG compression and scaling nearly unchanged.
std::vector<uint8_t> gradient_rgb(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t{w} * h * 3);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t{y} * w + x) * 3];
      // Red grows to the right and green downwards, and the values stay below 255: at x = 799 of
      // 800, 255 * 799 / 800 is 254.
      p[0] = static_cast<uint8_t>(255 * x / w), p[1] = static_cast<uint8_t>(255 * y / h), p[2] = 128;
    }
  }
  return px;
}

TEST(DecodeImageTest, AJpegIsDecodedAtTheSmallestCodecScaleAboveTheWantedSize) {
  const std::vector<uint8_t> jpeg = testing::write_jpeg(800, 600, 3, gradient_rgb(800, 600));
  // The scales in play are 1/8, 1/4, 1/2 and 1, giving 100 x 75, 200 x 150, 400 x 300 and 800 x
  // 600. Both sides must reach the wanted size, so one pixel more on either axis moves to the next
  // scale: 101 x 75 and 100 x 76 both give 200 x 150. In 401 x 1 the width alone forces the full
  // size.
  const struct {
    std::optional<ImageSize> at_least;
    uint32_t want_w, want_h;
  } cases[] = {
      {std::nullopt, 800, 600},       {ImageSize{100, 75}, 100, 75},   {ImageSize{101, 75}, 200, 150},
      {ImageSize{100, 76}, 200, 150}, {ImageSize{400, 300}, 400, 300}, {ImageSize{401, 1}, 800, 600},
  };
  for (const auto& c : cases) {
    auto reader = ImageSource::from_bytes(jpeg).open_reader().value();
    auto r = decode_jpeg(*reader, c.at_least);
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(r->width, c.want_w) << (c.at_least ? c.at_least->width : 0);
    EXPECT_EQ(r->height, c.want_h) << (c.at_least ? c.at_least->width : 0);
  }
}

// The codec's own plain decode of `jpeg` at 1/`denom` scale, to RGB (gray spread over the three channels) with
// an opaque alpha added here.
std::vector<uint8_t> codec_rgba(const std::vector<uint8_t>& jpeg, unsigned denom) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr jerr;
  // The stock error handler ends the process on a fatal error, so this helper is only fit for
  // valid files.
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
  jpeg_read_header(&cinfo, TRUE);
  // Has to come after jpeg_read_header(), which resets the decompression parameters to defaults,
  // and before jpeg_start_decompress(), which fixes the output size.
  cinfo.scale_denom = denom;
  jpeg_start_decompress(&cinfo);
  const size_t ch = static_cast<size_t>(cinfo.output_components);
  // output_width and output_components are known only once decompression has started; they
  // describe the scaled output, not the size in the header.
  std::vector<uint8_t> row(cinfo.output_width * ch), out;
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW r = row.data();
    jpeg_read_scanlines(&cinfo, &r, 1);
    for (size_t x = 0; x < cinfo.output_width; ++x) {
      const uint8_t* p = &row[x * ch];
      // With one component the gray sample is used three times; with three, each channel takes its
      // own.
      out.insert(out.end(), {p[0], p[ch == 1 ? 0 : 1], p[ch == 1 ? 0 : 2], 255});
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return out;
}

TEST(DecodeImageTest, AJpegDecodesToExactlyTheCodecsOwnColours) {
  const std::vector<uint8_t> rgb = gradient_rgb(203, 101);
  std::vector<uint8_t> gray;
  // Takes the red channel of the gradient, so the gray picture is a smooth ramp from left to
  // right.
  for (size_t i = 0; i < rgb.size(); i += 3) gray.push_back(rgb[i]);
  const struct {
    const char* name;
    std::vector<uint8_t> jpeg;
  } cases[] = {{"colour", testing::write_jpeg(203, 101, 3, rgb)}, {"gray", testing::write_jpeg(203, 101, 1, gray)}};
  for (const auto& c : cases) {
    // Equality, not a tolerance: both sides decode the same compressed data, so any difference
    // comes from how the decoder sets up the codec or handles its output.
    EXPECT_EQ(decode_ok(c.jpeg).rgba, codec_rgba(c.jpeg, 1)) << c.name;
    auto reader = ImageSource::from_bytes(c.jpeg).open_reader().value();
    // The codec rounds sides up: at 1/4, 203 x 101 becomes 51 x 26, which covers 50 x 25, while
    // 1/8 would give only 26 x 13.
    auto quarter = decode_jpeg(*reader, ImageSize{50, 25});
    ASSERT_TRUE(quarter.has_value()) << quarter.error().text;
    EXPECT_EQ(quarter->width, 51u) << c.name;
    EXPECT_EQ(std::get<std::vector<uint8_t>>(quarter->samples), codec_rgba(c.jpeg, 4)) << c.name << " at 1/4";
  }
}

TEST(DecodeImageTest, AShrunkJpegMatchesTheWholeDecodeShrunk) {
  // Sizes as for any other format; pixels within a few levels of decoding whole and shrinking.
  const std::vector<uint8_t> jpeg = testing::write_jpeg(803, 401, 3, gradient_rgb(803, 401));
  const DecodedImage whole = decode_ok(jpeg);
  // The smaller of the two axis factors wins. With limit 100 these are 100 / 803 and 100 / 401, so
  // the height is 401 * 100 / 803 = 49.9, rounded to 50. With limit 300 the height of 401 is below
  // 600 and does not count, but is still shrunk to 150. With limit 500 neither side reaches 1000
  // and the picture stays whole.
  const struct {
    MaxSize max;
    uint32_t want_w, want_h;
  } cases[] = {{{100, 100}, 100, 50}, {{300, 300}, 300, 150}, {{10, 10}, 10, 5}, {{500, 500}, 803, 401}};
  for (const auto& c : cases) {
    const DecodedImage img = decode_ok(jpeg, std::nullopt, c.max);
    ASSERT_EQ(img.width, c.want_w) << c.max.width;
    ASSERT_EQ(img.height, c.want_h) << c.max.width;
    // The scale refers to the size in the file's header, 803, and not to the reduced size at which
    // the codec decoded.
    EXPECT_FLOAT_EQ(img.scale, c.want_w == 803 ? 1.0f : static_cast<float>(c.max.width) / 803) << c.max.width;
    const Raster shrunk = fast_downscale(Raster{803, 401, 4, whole.rgba}, c.want_w, c.want_h);
    const auto& ref = std::get<std::vector<uint8_t>>(shrunk.samples);
    ASSERT_EQ(ref.size(), img.rgba.size());
    int worst = 0;
    for (size_t i = 0; i < ref.size(); ++i) worst = std::max(worst, std::abs(int(ref[i]) - int(img.rgba[i])));
    // Not equality: here the codec has already reduced the picture in its own way before the final
    // downscale, whereas the reference averages full-size pixels.
    EXPECT_LE(worst, 8) << c.max.width;
  }
}

TEST(DecodeImageTest, DownscaleAveragesEachBlockOfSourcePixels) {
  // 4 x 2 gray + alpha at 16 bits, shrunk to 2 x 1: each target pixel averages a 2 x 2 block.
  testing::PngParams params{4, 2, 4, 16};
  std::vector<uint16_t> samples = {0,      0xFFFF, 0x1000, 0xFFFF, 100, 0, 300, 0,
                                   0x2000, 0xFFFF, 0x3000, 0xFFFF, 500, 0, 700, 0};
  std::vector<uint8_t> rows;
  // PNG stores 16-bit samples with the high byte first.
  for (uint16_t s : samples) rows.insert(rows.end(), {static_cast<uint8_t>(s >> 8), static_cast<uint8_t>(s)});
  // The width asks for a factor of 1/4 and the height for 1/2. The smaller one wins, and the
  // height of 2 * 1/4 = 0.5 rounds up to 1.
  DecodedImage img = decode_ok(testing::write_png(params, rows), std::nullopt, MaxSize{1, 1});
  ASSERT_EQ(img.width, 1u);  // the aspect ratio holds: 4 x 2 fits 1 x 1 as 1 x 1
  // All eight pixels in one: gray (0 + 0x1000 + 100 + 300 + 0x2000 + 0x3000 + 500 + 700) / 8.
  uint32_t gray = (0 + 0x1000 + 100 + 300 + 0x2000 + 0x3000 + 500 + 700 + 4) / 8;
  // Averages are rounded by adding half the divisor, and only then reduced to 8 bits. The gray sum
  // is 26176, so the average is 3272 and the result 3400 / 257 = 13. Alpha averages to 32768,
  // giving 32896 / 257 = 128. Reducing each sample to 8 bits first could give other results.
  uint32_t alpha = (4 * 0xFFFF + 4) / 8;
  EXPECT_EQ(img.rgba, (std::vector<uint8_t>{
                          static_cast<uint8_t>((gray + 128) / 257), static_cast<uint8_t>((gray + 128) / 257),
                          static_cast<uint8_t>((gray + 128) / 257), static_cast<uint8_t>((alpha + 128) / 257)}));

  // 8-bit RGBA 4 x 2 into 2 x 1.
  std::vector<uint8_t> rgba = {0,  0,  0,  255, 10, 20, 30, 255, 100, 0, 0, 0, 200, 0, 0, 0,
                               20, 40, 60, 255, 30, 0,  0,  255, 100, 0, 0, 0, 201, 0, 0, 0};
  DecodedImage half = decode_ok(rgba_png(4, 2, rgba), std::nullopt, MaxSize{2, 1});
  // Each channel is averaged on its own, without weighting by alpha: the transparent right half
  // still keeps red (100 + 200 + 100 + 201) / 4 = 150. In the left block blue is (0 + 30 + 60 + 0)
  // / 4 = 22.5, rounded up to 23.
  EXPECT_EQ(half.rgba, (std::vector<uint8_t>{15, 15, 23, 255, 150, 0, 0, 0}));
}

TEST(DecodeImageTest, CancelledDecodingReturnsNothing) {
  std::atomic<uint8_t> cancelled{1};
  auto r = decode_image(ImageSource::from_bytes(rgba_png(3, 3, pattern_rgba(3, 3))).open_reader().value(), std::nullopt,
                        MaxSize{1, 1}, cancelled);
  // Cancellation is a success without a picture, not an error, so callers can tell the two apart.
  // The flag is set before the call, but decode_image() first looks at it after decoding.
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->has_value());
}

// Writes a big-endian u16 or u32 into a byte buffer.
void put_be(std::vector<uint8_t>& b, size_t at, uint32_t v, int bytes) {
  // The highest byte goes first: 20000 is 0x4E20, written over 4 bytes as 00 00 4E 20. The caller
  // must make sure that `at + bytes` lies within the buffer.
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
}

// Pictures whose headers promise more than 512 MiB of pixels.
std::vector<std::pair<const char*, std::vector<uint8_t>>> oversized_pictures() {
  std::vector<std::pair<const char*, std::vector<uint8_t>>> out;
  // PNG: a 20000 x 20000 RGBA header followed by an IDAT of a few bytes.
  auto png = rgba_png(1, 1, {1, 2, 3, 4});
  // The width is at offset 16 and the height at 20: 8 signature bytes, then the chunk's length and
  // type, 4 bytes each. 20000 x 20000 x 4 is 1,600,000,000 bytes, about three times the limit.
  put_be(png, 16, 20000, 4);
  put_be(png, 20, 20000, 4);
  // A fresh IHDR checksum, so that only the size is at fault.
  put_be(png, 29, static_cast<uint32_t>(crc32(0, png.data() + 12, 17)), 4);
  out.emplace_back("png", png);
  // JPEG: the frame header says 60000 x 60000.
  auto jpeg = testing::write_jpeg(8, 8, 3, std::vector<uint8_t>(8 * 8 * 3, 50));
  // Finds the baseline frame header, FF C0. After the marker come a 2-byte length and the
  // precision, so the height is at i + 5 and the width at i + 7. The loop bound keeps the last
  // byte written, i + 8, inside the file.
  for (size_t i = 0; i + 8 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      put_be(jpeg, i + 5, 60000, 2);
      put_be(jpeg, i + 7, 60000, 2);
      break;
    }
  }
  out.emplace_back("jpeg", jpeg);
  // GIF: a logical screen of 65535 x 65535.
  auto gif = testing::write_gif(1, 1, {0, 0, 0, 1, 1, 1}, {{0, 0, 1, 1, {1}}});
  // The logical screen's width and height are two bytes each, right behind the 6-byte signature.
  gif[6] = gif[7] = gif[8] = gif[9] = 0xFF;
  out.emplace_back("gif", gif);
  // WebP: an extended header with a 16384 x 16384 canvas.
  auto webp = testing::write_animated_webp(2, 2, {{pattern_rgba(2, 2), 10}, {pattern_rgba(2, 2, 1), 10}});
  EXPECT_EQ(std::memcmp(webp.data() + 12, "VP8X", 4), 0);
  // The canvas width and height are stored as size minus 1 in 3 little-endian bytes each: FF 3F 00
  // is 16383. 16384 x 16384 x 4 is 1 GiB, twice the limit.
  for (size_t at : {24, 27}) {
    webp[at] = 0xFF, webp[at + 1] = 0x3F, webp[at + 2] = 0x00;  // 16383 = size - 1
  }
  out.emplace_back("webp", webp);
  return out;
}

TEST(DecodeImageTest, PicturesBeyondTheMemoryLimitFailBeforeDecoding) {
  for (const auto& [name, bytes] : oversized_pictures()) {
    auto r = decode_bytes(bytes);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error().text, kTooLarge) << name;
  }
}

TEST(OpenFrameDecoderTest, CanvasBeyondTheMemoryLimitIsRefused) {
  for (const auto& [name, bytes] : oversized_pictures()) {
    // Only the WebP belongs here: the GIF canvas has its own smaller limit when frames are played,
    // so its message names another number, and the other two formats have no frame decoder.
    if (std::string_view(name) != "webp") continue;
    auto r = open_frame_decoder(ImageSource::from_bytes(bytes), true);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error().text, kTooLarge) << name;
  }
}

// Playing a GIF keeps its canvas within the GIF decoder's 50,000,000 bytes; decoding it as a still
// picture has the whole image memory limit.
TEST(OpenFrameDecoderTest, GifCanvasKeepsToTheGifMemoryLimit) {
  auto gif_of_size = [](uint16_t w, uint16_t h) {
    return testing::write_gif(w, h, {0, 0, 0, 9, 8, 7}, {{0, 0, 1, 1, {1}}});
  };
  // Exactly at the limit and still accepted, because only a canvas larger than it is refused. The
  // frame itself is 1 x 1, which keeps the file tiny whatever the canvas size.
  auto fits = open_frame_decoder(ImageSource::from_bytes(gif_of_size(5000, 2500)), false);  // 50,000,000 bytes
  ASSERT_TRUE(fits.has_value()) << fits.error().text;
  auto frame = (*fits)->next();
  ASSERT_TRUE(frame.has_value() && frame->has_value());
  EXPECT_EQ((*frame)->rgba.size(), 50'000'000u);

  // One row more: 5000 x 2501 x 4 = 50,020,000 bytes.
  const auto over = gif_of_size(5000, 2501);
  auto refused = open_frame_decoder(ImageSource::from_bytes(over), false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "Image too large: decoding needs more than the memory limit of 50000000 bytes");
  auto still = decode_ok(over);
  EXPECT_EQ(still.width, 5000u);
  EXPECT_EQ(still.height, 2501u);
}

TEST(OpenFrameDecoderTest, WebpFramesCarryTheCanvasAndTheirDurations) {
  const uint32_t w = 6, h = 4;
  std::vector<testing::WebpFrame> frames = {
      {pattern_rgba(w, h, 1, false), 100}, {pattern_rgba(w, h, 2), 50}, {pattern_rgba(w, h, 3, false), 1}};
  auto dec = open_frame_decoder(ImageSource::from_bytes(testing::write_animated_webp(w, h, frames)), true);
  ASSERT_TRUE(dec.has_value()) << dec.error().text;
  EXPECT_EQ((*dec)->width(), w);
  EXPECT_EQ((*dec)->height(), h);
  for (const auto& want : frames) {
    auto frame = (*dec)->next();
    ASSERT_TRUE(frame.has_value() && frame->has_value());
    EXPECT_EQ((*frame)->rgba, want.rgba);
    // Each frame reports its own duration, not the time since the start: the second gives 50, not
    // 150.
    EXPECT_EQ((*frame)->delay_numer_ms, static_cast<uint32_t>(want.duration_ms));
    EXPECT_EQ((*frame)->delay_denom_ms, 1u);
  }
  // Asked twice, as the end has to be a lasting state and not an error on the second call.
  for (int i = 0; i < 2; ++i) {
    auto end = (*dec)->next();
    ASSERT_TRUE(end.has_value());
    EXPECT_FALSE(end->has_value());
  }
}

TEST(OpenFrameDecoderTest, StillWebpIsOneFrame) {
  const auto rgba = pattern_rgba(3, 3, 4, false);
  auto dec = open_frame_decoder(ImageSource::from_bytes(testing::write_webp(3, 3, rgba)), true);
  ASSERT_TRUE(dec.has_value()) << dec.error().text;
  // A file without animation chunks goes through the same frame interface: its picture comes as
  // the only frame, followed at once by the end.
  auto first = (*dec)->next();
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_EQ((*first)->rgba, rgba);
  EXPECT_FALSE((*dec)->next()->has_value());
}

// Valid files of every format, cut short or damaged.
std::vector<std::pair<std::string, std::vector<uint8_t>>> broken_pictures() {
  const uint32_t w = 24, h = 16;
  const auto rgba = pattern_rgba(w, h, 5, false);
  std::vector<uint8_t> rgb(w * h * 3);
  // Samples that vary from byte to byte keep the compressed data long enough for the cuts below to
  // fall inside it.
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 37);
  std::vector<uint8_t> indices(w * h);
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<uint8_t>(i * 7 % 16);
  std::vector<uint8_t> palette;
  for (int i = 0; i < 16; ++i) palette.insert(palette.end(), {uint8_t(i * 16), uint8_t(255 - i), uint8_t(i)});

  const std::pair<std::string, std::vector<uint8_t>> valid[] = {
      {"png", rgba_png(w, h, rgba)},
      {"jpeg", testing::write_jpeg(w, h, 3, rgb)},
      {"gif", testing::write_gif(w, h, palette, {{0, 0, uint16_t(w), uint16_t(h), indices}})},
      {"webp", testing::write_webp(w, h, rgba)},
      {"animated webp", testing::write_animated_webp(w, h, {{rgba, 10}, {pattern_rgba(w, h, 6), 10}})},
  };
  std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
  for (const auto& [name, bytes] : valid) {
    // Cuts in or soon after the headers, and one halfway through. Each valid file must have at
    // least 40 bytes, otherwise the iterator range would run past its end.
    for (size_t keep : {size_t{12}, size_t{20}, size_t{40}, bytes.size() / 2}) {
      out.emplace_back(name + " cut to " + std::to_string(keep),
                       std::vector<uint8_t>(bytes.begin(), bytes.begin() + keep));
    }
  }
  // Takes the bytes by value, so every damage starts from an intact file and only one byte
  // differs.
  auto damage = [&](std::string name, std::vector<uint8_t> bytes, size_t at, uint8_t value) {
    bytes[at] = value;
    out.emplace_back(std::move(name), std::move(bytes));
  };
  auto png = valid[0].second;
  // The file ends with the 12-byte IEND chunk, and before it comes the 4-byte checksum of IDAT, so
  // 20 from the end hits the last bytes of the image data. XOR with a non-zero value is certain to
  // change the byte.
  damage("png with a damaged IDAT", png, png.size() - 20, png[png.size() - 20] ^ 0x55);
  damage("png with a damaged IHDR", png, 24, 7);  // bit depth 7
  auto jpeg = valid[1].second;
  for (size_t i = 0; i + 4 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      // The sample precision sits behind the marker and the 2-byte length, at i + 4.
      damage("jpeg with sample precision 7", jpeg, i + 4, 7);
      break;
    }
  }
  // The first two bytes become FF D9, so the signature no longer matches and the failure comes
  // from format detection, not from the codec.
  damage("jpeg without its start marker", jpeg, 1, 0xD9);
  auto gif = valid[2].second;
  // Offset of the code size byte: 13 bytes of header and screen descriptor, 48 of palette (16
  // colours x 3), 8 of graphics control extension and 10 of image descriptor. GIF codes are at
  // most 12 bits long.
  damage("gif with an LZW code size of 13", gif, 13 + 48 + 8 + 10, 13);
  // Right behind the palette, where the first record's type byte stands.
  damage("gif with a bad record byte", gif, 13 + 48, 0x99);
  auto webp = valid[3].second;
  // The first data byte of the picture chunk, after the 12-byte RIFF header and the 8-byte chunk
  // header.
  damage("webp with a bad lossless signature", webp, 20, 0x11);
  auto anim = valid[4].second;
  EXPECT_EQ(std::memcmp(anim.data() + 44, "ANMF", 4), 0);
  // The chunk size is little-endian at 48 to 51, so 0x7F in its last byte makes it claim more than
  // 2,000,000,000 bytes.
  damage("animated webp with a bad frame chunk size", anim, 51, 0x7F);
  return out;
}

TEST(DecodeImageTest, BrokenFilesOfEveryFormatGiveErrors) {
  for (const auto& [name, bytes] : broken_pictures()) {
    auto r = decode_bytes(bytes);
    // A file cut halfway has to fail as well: a partly decoded picture is not passed off as a
    // whole one.
    EXPECT_FALSE(r.has_value()) << name;
  }
}

TEST(OpenFrameDecoderTest, BrokenAnimationsGiveErrors) {
  for (const auto& [name, bytes] : broken_pictures()) {
    bool webp = name.find("webp") != std::string::npos;
    if (!webp && name.find("gif") == std::string::npos) continue;
    auto dec = open_frame_decoder(ImageSource::from_bytes(bytes), webp);
    if (!dec) continue;  // refused at the header
    bool failed = false;
    // Two frames are the most these files hold, so four calls are enough to reach either the error
    // or the end. Frames before the damage may decode normally.
    for (int i = 0; i < 4 && !failed; ++i) {
      auto frame = (*dec)->next();
      failed = !frame.has_value();
      // A regular end before any error leaves `failed` false, so the expectation below reports the
      // file.
      if (frame && !frame->has_value()) break;
    }
    EXPECT_TRUE(failed) << name;
  }
}

}  // namespace
}  // namespace klib

namespace klib {
namespace {

// The size comes from the header alone (for PNG the chunks before the image data, for JPEG the markers before
// the scan, for GIF the screen and its colour table): a file cut after it still answers, one cut inside it
// does not.
TEST(ProbeImageSizeTest, ReadsTheSizeFromTheHeaderOfEveryFormat) {
  const uint32_t w = 24, h = 16;
  const auto rgba = pattern_rgba(w, h, 3);
  std::vector<uint8_t> rgb(w * h * 3, 77);
  std::vector<uint8_t> indices(w * h, 1);
  const std::vector<uint8_t> palette{0, 0, 0, 255, 255, 255};
  const std::vector<uint8_t> png = rgba_png(w, h, rgba);
  const std::vector<uint8_t> jpeg = testing::write_jpeg(w, h, 3, rgb);
  const std::vector<uint8_t> gif = testing::write_gif(w, h, palette, {{0, 0, uint16_t(w), uint16_t(h), indices}});
  auto cut = [](const std::vector<uint8_t>& b, size_t n) { return std::vector<uint8_t>(b.begin(), b.begin() + n); };
  const std::optional<ImageSize> size = ImageSize{w, h};
  std::vector<uint8_t> zero_width = png;
  std::fill(zero_width.begin() + 16, zero_width.begin() + 20, 0);
  // The cuts follow the layouts: 20 bytes of the PNG stop right before the height, 4 bytes of the
  // JPEG hold no frame header, 13 + 6 bytes of the GIF are the screen descriptor and two colours
  // without any frame, and 9 bytes stop within the screen size. An answer for the GIF cut at 19
  // shows that no image is decoded for it.
  const struct {
    std::string name;
    std::vector<uint8_t> bytes;
    std::optional<ImageSize> expected;
  } cases[] = {
      {"png", png, size},
      {"png cut inside its image data", cut(png, png.size() - 10), size},
      {"png cut inside its header", cut(png, 20), std::nullopt},
      {"jpeg", jpeg, size},
      {"jpeg cut inside its scan", cut(jpeg, jpeg.size() - 10), size},
      {"jpeg cut before its frame header", cut(jpeg, 4), std::nullopt},
      {"gif", gif, size},
      {"gif cut after its colour table", cut(gif, 13 + 6), size},
      {"gif cut inside its screen", cut(gif, 9), std::nullopt},
      {"webp", testing::write_webp(w, h, rgba), size},
      {"animated webp", testing::write_animated_webp(w, h, {{rgba, 10}, {pattern_rgba(w, h, 6), 10}}), size},
      {"empty", {}, std::nullopt},
      {"text", text_bytes("not a picture at all"), std::nullopt},
      {"png whose header says width 0", zero_width, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(probe_image_size(ImageSource::from_bytes(c.bytes)), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace klib
