/*
 * Decodes WebP files held wholly in memory, either frame by frame or as one raster. Both entry
 * points go through read_webp, which loads the bytes, parses the header and checks the output size
 * before any pixels are decoded. Animations then run through frames_of and WebpFrames, while
 * decode_webp sends a still picture straight to WebPDecode, which writes into the raster's own
 * buffer.
 */
#include "klib/utils/image_utils/webp_frames.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include "klib/utils/image_utils/buffered_reader.h"

namespace klib {
namespace {

ImageError webp_error(const char* detail) { return ImageError{std::string("WebP decoding failed: ") + detail}; }

ImageError status_error(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return webp_error("out of memory");
    case VP8_STATUS_UNSUPPORTED_FEATURE: return webp_error("unsupported feature");
    case VP8_STATUS_NOT_ENOUGH_DATA: return webp_error("unexpected end of data");
    default: return webp_error("invalid data");
  }
}

// The file's bytes and header. The bytes are part of what the decoder holds, so they count against
// the memory limit together with the output.
struct WebpInput {
  std::vector<uint8_t> data;
  WebPBitstreamFeatures features;
};

ImageResult<WebpInput> read_webp(ImageReader& reader) {
  auto data = read_to_end(reader, kImageMemoryLimit);
  if (!data) return std::unexpected(data.error());
  WebpInput in{std::move(*data), {}};
  VP8StatusCode status = WebPGetFeatures(in.data.data(), in.data.size(), &in.features);
  if (status != VP8_STATUS_OK) return std::unexpected(status_error(status));
  // Four bytes per pixel are assumed even for a picture later decoded as RGB. The subtraction
  // relies on read_to_end returning no more than kImageMemoryLimit bytes.
  auto size = checked_output_size(static_cast<uint32_t>(in.features.width), static_cast<uint32_t>(in.features.height),
                                  4, kImageMemoryLimit - in.data.size());
  if (!size) return std::unexpected(size.error());
  return in;
}

class WebpFrames final : public FrameDecoder {
 public:
  WebpFrames(std::vector<uint8_t> data, WebPAnimDecoder* dec, const WebPAnimInfo& info)
      : FrameDecoder(info.canvas_width, info.canvas_height), data_(std::move(data)), dec_(dec) {}
  // The body runs before the members are destroyed, so the decoder goes while data_ is still
  // there.
  ~WebpFrames() override { WebPAnimDecoderDelete(dec_); }

  ImageResult<std::optional<AnimationFrame>> next() override {
    if (!WebPAnimDecoderHasMoreFrames(dec_)) return std::nullopt;
    uint8_t* pixels;
    int timestamp;
    if (!WebPAnimDecoderGetNext(dec_, &pixels, &timestamp)) return std::unexpected(webp_error("invalid frame"));
    // The codec gives each frame's end time; the frame's delay is the time since the previous one.
    uint32_t delay = static_cast<uint32_t>(timestamp - previous_end_);
    // End times of 100 and 250 give delays of 100 and 150.
    previous_end_ = timestamp;
    // The pixels belong to the codec and are overwritten by the next call, so they are copied.
    // Widening width() first keeps the product out of 32-bit arithmetic.
    return AnimationFrame{std::vector<uint8_t>(pixels, pixels + size_t{width()} * height() * 4), delay, 1};
  }

 private:
  std::vector<uint8_t> data_;  // the codec reads from it
  WebPAnimDecoder* dec_;
  int previous_end_ = 0;
};

ImageResult<std::unique_ptr<FrameDecoder>> frames_of(WebpInput in) {
  WebPAnimDecoderOptions options;
  WebPAnimDecoderOptionsInit(&options);
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  WebPData webp{in.data.data(), in.data.size()};
  WebPAnimDecoder* dec = WebPAnimDecoderNew(&webp, &options);
  if (!dec) return std::unexpected(webp_error("invalid or truncated data"));
  WebPAnimInfo info;
  WebPAnimDecoderGetInfo(dec, &info);
  // Moving the vector hands over its heap buffer, so the pointer the decoder was given stays
  // valid; a copy would leave it dangling.
  return std::make_unique<WebpFrames>(std::move(in.data), dec, info);
}

}  // namespace

ImageResult<std::unique_ptr<FrameDecoder>> open_webp_frames(ImageReader& reader) {
  auto in = read_webp(reader);
  if (!in) return std::unexpected(in.error());
  return frames_of(std::move(*in));
}

ImageResult<Raster> decode_webp(ImageReader& reader) {
  auto in = read_webp(reader);
  if (!in) return std::unexpected(in.error());
  // WebPDecode takes still pictures only, so an animation goes through the frame decoder and
  // yields four channels.
  if (in->features.has_animation) {
    auto frames = frames_of(std::move(*in));
    if (!frames) return std::unexpected(frames.error());
    auto first = (*frames)->next();
    if (!first) return std::unexpected(first.error());
    // An empty optional means the end of the frames, which is an error when it comes first.
    if (!*first) return std::unexpected(webp_error("animation without frames"));
    return Raster{(*frames)->width(), (*frames)->height(), 4, std::move((*first)->rgba)};
  }
  Raster out{static_cast<uint32_t>(in->features.width),
             static_cast<uint32_t>(in->features.height),
             in->features.has_alpha ? 4u : 3u,
             {}};
  auto& pixels =
      out.samples.emplace<std::vector<uint8_t>>(pixel_buffer<uint8_t>(size_t{out.width} * out.height * out.channels));
  WebPDecoderConfig config;
  WebPInitDecoderConfig(&config);
  config.output.colorspace = out.channels == 4 ? MODE_RGBA : MODE_RGB;
  // The codec writes into `pixels` instead of allocating, so the colorspace, stride and size must
  // match that buffer. A 5 by 2 RGB picture has a stride of 15 and a size of 30.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = pixels.data();
  config.output.u.RGBA.stride = static_cast<int>(out.width * out.channels);
  config.output.u.RGBA.size = pixels.size();
  VP8StatusCode status = WebPDecode(in->data.data(), in->data.size(), &config);
  // Runs before the status check so that both outcomes pass through it; external memory is left
  // alone.
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) return std::unexpected(status_error(status));
  return out;
}

}  // namespace klib
