#include "klib/utils/image_utils/image_helpers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string_view>

#include "klib/utils/image_utils/buffered_reader.h"
#include "klib/utils/image_utils/gif_frames.h"
#include "klib/utils/image_utils/jpeg_decoder.h"
#include "klib/utils/image_utils/png_decoder.h"
#include "klib/utils/image_utils/raster.h"
#include "klib/utils/image_utils/webp_frames.h"

#include <webp/decode.h>

namespace klib {
namespace {

enum class ImageFormat { Png, Jpeg, Gif, WebP };

bool starts_with(std::span<const uint8_t> data, std::string_view magic, size_t at = 0) {
  return data.size() >= at + magic.size() && std::memcmp(data.data() + at, magic.data(), magic.size()) == 0;
}

// File-type detection by magic number over the first bytes, in table order. WebP is not here: its
// mark lies beyond the 8 bytes sniffed, so WebP files are found by the hint or the later guess.
std::optional<ImageFormat> sniff_format(std::span<const uint8_t> head) {
  if (starts_with(head, "\x89PNG")) return ImageFormat::Png;
  if (starts_with(head, "\xFF\xD8\xFF")) return ImageFormat::Jpeg;
  if (starts_with(head, "GIF")) return ImageFormat::Gif;
  return std::nullopt;
}

// The codecs' own signatures over the first 16 bytes.
std::optional<ImageFormat> guess_format(std::span<const uint8_t> head) {
  if (starts_with(head, "\x89PNG\r\n\x1A\n")) return ImageFormat::Png;
  if (starts_with(head, "\xFF\xD8\xFF")) return ImageFormat::Jpeg;
  if (starts_with(head, "GIF87a") || starts_with(head, "GIF89a")) return ImageFormat::Gif;
  if (starts_with(head, "RIFF") && starts_with(head, "WEBP", 8)) return ImageFormat::WebP;
  return std::nullopt;
}

std::optional<ImageFormat> format_from_extension(std::string ext) {
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext == "png") return ImageFormat::Png;
  if (ext == "jpg" || ext == "jpeg") return ImageFormat::Jpeg;
  if (ext == "gif") return ImageFormat::Gif;
  if (ext == "webp") return ImageFormat::WebP;
  return std::nullopt;
}

std::optional<ImageFormat> format_from_mime(std::string_view mime) {
  if (mime == "image/png") return ImageFormat::Png;
  if (mime == "image/jpeg") return ImageFormat::Jpeg;
  if (mime == "image/gif") return ImageFormat::Gif;
  if (mime == "image/webp") return ImageFormat::WebP;
  return std::nullopt;
}

// The text after the last '.' of the path's file name; none for a name without a '.', for a name
// whose only '.' leads (".png"), and for a last component that is no file name ("..").
std::optional<std::string> path_extension(const std::string& path) {
  std::filesystem::path name;
  for (const auto& part : std::filesystem::path(path)) {
    if (!part.empty() && part != ".") name = part;  // trailing separators and "." name no file
  }
  std::string file = name.string();
  if (file.empty() || file == ".." || file == "/") return std::nullopt;
  size_t dot = file.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return file.substr(dot + 1);
}

std::optional<ImageFormat> format_from_hint(const FormatHint& hint) {
  if (hint.kind == FormatHint::Kind::Mime) return format_from_mime(hint.text);
  auto ext = path_extension(hint.text);
  return ext ? format_from_extension(*ext) : std::nullopt;
}

// Reads up to buf.size() bytes, fewer only at the end of the data.
ImageResult<size_t> read_up_to(ImageReader& reader, std::span<uint8_t> buf) {
  size_t done = 0;
  while (done < buf.size()) {
    auto n = reader.read(buf.subspan(done));
    if (!n) return n;
    if (*n == 0) break;
    done += *n;
  }
  return done;
}

ImageResult<Raster> first_gif_frame(std::unique_ptr<ImageReader> reader) {
  auto frames = open_gif_frames(std::move(reader), kImageMemoryLimit);
  if (!frames) return std::unexpected(frames.error());
  auto first = (*frames)->next();
  if (!first) return std::unexpected(first.error());
  if (!*first) return std::unexpected(ImageError{"GIF decoding failed: no frames"});
  return Raster{(*frames)->width(), (*frames)->height(), 4, std::move((*first)->rgba)};
}

ImageResult<Raster> decode_as(ImageFormat format, std::unique_ptr<ImageReader> reader) {
  switch (format) {
    case ImageFormat::Png: return decode_png(*reader);
    case ImageFormat::Jpeg: return decode_jpeg(*reader);
    case ImageFormat::Gif: return first_gif_frame(std::move(reader));
    case ImageFormat::WebP: return decode_webp(*reader);
  }
  std::abort();
}

// Float to u32 as the scaling arithmetic wants it: NaN and negatives give 0, values past the range
// give the largest u32.
uint32_t saturate_u32(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 4294967296.0f) return UINT32_MAX;
  return static_cast<uint32_t>(v);
}

// The factor by which a picture is shrunk for `max`: an axis counts only when the picture is at
// least twice the limit on it.
float scale_for(uint32_t iw, uint32_t ih, MaxSize max) {
  float s = 1.0f;
  if (iw >= saturate_u32(std::round(static_cast<float>(max.width) * 2.0f))) {
    s = std::fmin(static_cast<float>(max.width) / static_cast<float>(iw), 1.0f);
  }
  if (ih >= saturate_u32(std::round(static_cast<float>(max.height) * 2.0f))) {
    s = std::fmin(static_cast<float>(max.height) / static_cast<float>(ih), s);
  }
  return s;
}

// The size a picture of `size` is shrunk to by `scale`, as fast_downscale fits it.
ImageSize shrunk_size(ImageSize size, float scale) {
  return downscaled_size(size, saturate_u32(std::round(static_cast<float>(size.width) * scale)),
                         saturate_u32(std::round(static_cast<float>(size.height) * scale)));
}

}  // namespace

ImageResult<std::optional<AnimFormat>> detect_anim_format(const ImageSource& src) {
  auto reader = src.open_reader();
  if (!reader) return std::unexpected(reader.error());
  std::array<uint8_t, 12> head;
  if (auto r = (*reader)->read_exact(head); !r) return std::unexpected(r.error());
  if (starts_with(head, "GIF8")) return AnimFormat::Gif;
  if (starts_with(head, "RIFF") && starts_with(head, "WEBP", 8)) return AnimFormat::WebP;
  return std::nullopt;
}

ImageResult<std::unique_ptr<FrameDecoder>> open_frame_decoder(const ImageSource& src, bool webp) {
  auto reader = src.open_reader();
  if (!reader) return std::unexpected(reader.error());
  auto buffered = std::make_unique<BufferedReader>(std::move(*reader));
  if (webp) return open_webp_frames(*buffered);
  return open_gif_frames(std::move(buffered), kGifFrameMemoryLimit);
}

ImageResult<std::optional<DecodedImage>> decode_image(std::unique_ptr<ImageReader> reader,
                                                      const std::optional<FormatHint>& hint,
                                                      std::optional<MaxSize> max_size,
                                                      const std::atomic<uint8_t>& cancelled) {
  std::array<uint8_t, 8> head{};
  if (auto r = reader->seek(0); !r) return std::unexpected(r.error());
  auto n = reader->read(head);
  if (!n) return std::unexpected(n.error());
  if (auto r = reader->seek(0); !r) return std::unexpected(r.error());

  auto format = sniff_format(std::span(head).first(*n));
  if (!format && hint) format = format_from_hint(*hint);
  auto buffered = std::make_unique<BufferedReader>(std::move(reader));
  if (!format) {
    std::array<uint8_t, 16> magic{};
    auto got = read_up_to(*buffered, magic);
    if (!got) return std::unexpected(got.error());
    if (auto r = buffered->seek(0); !r) return std::unexpected(r.error());
    format = guess_format(std::span(magic).first(*got));
  }
  if (!format) return std::unexpected(ImageError{"The image format could not be determined"});

  // A JPEG that will be shrunk is decoded by the codec at a reduced scale that stays above the final size.
  std::optional<ImageSize> jpeg_size;
  if (max_size && *format == ImageFormat::Jpeg) {
    auto head = probe_jpeg(*buffered);
    if (auto r = buffered->seek(0); !r) return std::unexpected(r.error());
    if (head) jpeg_size = *head;
  }
  float scale = 1.0f;
  std::optional<ImageSize> shrunk;  // the final size when the picture is shrunk
  if (jpeg_size) {
    scale = scale_for(jpeg_size->width, jpeg_size->height, *max_size);
    if (scale != 1.0f) shrunk = shrunk_size(*jpeg_size, scale);
  }
  auto raster = shrunk ? decode_jpeg(*buffered, shrunk) : decode_as(*format, std::move(buffered));
  if (!raster) return std::unexpected(raster.error());
  if (cancelled.load(std::memory_order_relaxed)) return std::nullopt;

  if (max_size && !jpeg_size) {
    scale = scale_for(raster->width, raster->height, *max_size);
    if (scale != 1.0f) shrunk = shrunk_size(ImageSize{raster->width, raster->height}, scale);
  }
  if (shrunk) *raster = downscale_to(*raster, *shrunk);
  if (cancelled.load(std::memory_order_relaxed)) return std::nullopt;
  // 8-bit RGBA already: the samples move rather than being copied into a new buffer.
  auto* rgba = std::get_if<std::vector<uint8_t>>(&raster->samples);
  std::vector<uint8_t> out = rgba && raster->channels == 4 ? std::move(*rgba) : to_rgba8(*raster);
  return DecodedImage{std::move(out), raster->width, raster->height, scale};
}

std::optional<ImageSize> probe_image_size(const ImageSource& src) {
  auto reader = src.open_reader();
  if (!reader) return std::nullopt;
  // Enough for every format's signature and for a WebP's first chunk header with the canvas size.
  std::array<uint8_t, 64> head{};
  auto got = read_up_to(**reader, head);
  if (!got) return std::nullopt;
  const std::span<const uint8_t> bytes(head.data(), *got);
  const std::optional<ImageFormat> format = guess_format(bytes);
  if (!format) return std::nullopt;
  if (*format == ImageFormat::WebP) {
    int w = 0, h = 0;
    if (!WebPGetInfo(bytes.data(), bytes.size(), &w, &h) || w <= 0 || h <= 0) return std::nullopt;
    return ImageSize{static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
  }
  if (!(*reader)->seek(0)) return std::nullopt;
  ImageResult<ImageSize> size = std::unexpected(ImageError{});
  switch (*format) {
    case ImageFormat::Png: size = probe_png(**reader); break;
    case ImageFormat::Jpeg: size = probe_jpeg(**reader); break;
    case ImageFormat::Gif: {
      auto frames = open_gif_frames(std::move(*reader), kGifFrameMemoryLimit);
      if (frames) size = ImageSize{(*frames)->width(), (*frames)->height()};
      break;
    }
    case ImageFormat::WebP: break;
  }
  if (!size || size->width == 0 || size->height == 0) return std::nullopt;
  return *size;
}

}  // namespace klib
