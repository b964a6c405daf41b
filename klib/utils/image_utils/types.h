#pragma once

// Where an image comes from and how its bytes are read.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "klib/task/future.h"

namespace klib {

// The error of every image operation: the text of the underlying I/O or codec failure.
struct ImageError {
  std::string text;

  static ImageError from_errno(int err);
  bool operator==(const ImageError&) const = default;
};

template <class T>
using ImageResult = std::expected<T, ImageError>;

// An owned, seekable byte reader.
class ImageReader {
 public:
  virtual ~ImageReader() = default;
  // Reads up to buf.size() bytes; 0 means the end of the data.
  virtual ImageResult<size_t> read(std::span<uint8_t> buf) = 0;
  virtual ImageResult<void> seek(uint64_t pos) = 0;
  // Fills buf completely or fails with "failed to fill whole buffer".
  ImageResult<void> read_exact(std::span<uint8_t> buf);
};

// The format a provider's data is in, when the provider knows it.
struct FormatHint {
  enum class Kind : uint8_t { Path = 0, Mime = 1 };
  Kind kind;
  std::string text;  // a path whose extension names the format, or a MIME type
};

// A caller's own image source, opened asynchronously.
class ImageSourceProvider {
 public:
  struct Opened {
    std::unique_ptr<ImageReader> reader;
    std::optional<FormatHint> hint;
  };
  virtual ~ImageSourceProvider() = default;
  virtual Future<ImageResult<Opened>> open() = 0;
  // An independent provider of the same image.
  virtual std::unique_ptr<ImageSourceProvider> duplicate() const = 0;
};

class ImageSource {
 public:
  struct Path {
    std::filesystem::path path;
  };
  // Shared, immutable bytes: copying the source shares them.
  struct Bytes {
    std::shared_ptr<const std::vector<uint8_t>> data;
  };
  // Bytes that live for the whole run.
  struct StaticBytes {
    std::span<const uint8_t> data;
  };
  struct Dyn {
    std::unique_ptr<ImageSourceProvider> provider;

    explicit Dyn(std::unique_ptr<ImageSourceProvider> p) : provider(std::move(p)) {}
    Dyn(const Dyn& other) : provider(other.provider->duplicate()) {}
    Dyn& operator=(const Dyn& other) {
      provider = other.provider->duplicate();
      return *this;
    }
    Dyn(Dyn&&) = default;
    Dyn& operator=(Dyn&&) = default;
  };
  using Variant = std::variant<Path, Bytes, StaticBytes, Dyn>;

  // Implicit from each form.
  ImageSource(Path p) : v_(std::move(p)) {}
  ImageSource(Bytes b) : v_(std::move(b)) {}
  ImageSource(StaticBytes b) : v_(b) {}
  ImageSource(Dyn d) : v_(std::move(d)) {}

  static ImageSource from_path(std::filesystem::path path) { return Path{std::move(path)}; }
  static ImageSource from_bytes(std::vector<uint8_t> bytes) {
    return Bytes{std::make_shared<const std::vector<uint8_t>>(std::move(bytes))};
  }
  static ImageSource from_static(std::span<const uint8_t> bytes) { return StaticBytes{bytes}; }

  const Variant& variant() const { return v_; }

  // A file opened read-only, a cursor at offset 0 over the bytes, or the provider's reader (its hint
  // is dropped). A provider's open is run to completion on this thread, which sleeps while it waits.
  ImageResult<std::unique_ptr<ImageReader>> open_reader() const;

 private:
  Variant v_;
};

// A cursor at offset 0 over a byte source; cannot fail.
std::unique_ptr<ImageReader> open_image_reader_blocking(const ImageSource::Bytes& src);
std::unique_ptr<ImageReader> open_image_reader_blocking(const ImageSource::StaticBytes& src);

enum class AnimFormat : uint8_t { Gif = 0, WebP = 1 };

// The largest picture a caller wants, in pixels.
struct MaxSize {
  uint32_t width;
  uint32_t height;
};

// A picture's size in pixels, as its header gives it.
struct ImageSize {
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

struct DecodedImage {
  std::vector<uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
  uint32_t width = 0;
  uint32_t height = 0;
  float scale = 1.0f;  // the downscale factor applied, 1.0 when none
};

}  // namespace klib
