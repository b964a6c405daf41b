/*
 * Turns an image source into a reader over its bytes. open_reader dispatches on the source's form:
 * a path becomes a descriptor owned by FileReader, both byte forms become a CursorReader, and a
 * provider's asynchronous open is driven to its end by run_parked. Failed system calls come back
 * as ImageError values with the errno text.
 */
#include "klib/utils/image_utils/types.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

namespace klib {
namespace {

class FileReader final : public ImageReader {
 public:
  explicit FileReader(int fd) : fd_(fd) {}
  ~FileReader() override { ::close(fd_); }

  ImageResult<size_t> read(std::span<uint8_t> buf) override {
    for (;;) {
      ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n >= 0) return static_cast<size_t>(n);
      // A signal can interrupt the call before any byte arrives; only that case loops and tries
      // again.
      if (errno != EINTR) return std::unexpected(ImageError::from_errno(errno));
    }
  }

  ImageResult<void> seek(uint64_t pos) override {
    if (::lseek(fd_, static_cast<off_t>(pos), SEEK_SET) < 0) {
      return std::unexpected(ImageError::from_errno(errno));
    }
    return {};
  }

 private:
  int fd_;
};

// Reads bytes in place; `keep` holds shared bytes alive (empty for static bytes).
class CursorReader final : public ImageReader {
 public:
  CursorReader(std::span<const uint8_t> data, std::shared_ptr<const std::vector<uint8_t>> keep)
      : data_(data), keep_(std::move(keep)) {}

  ImageResult<size_t> read(std::span<uint8_t> buf) override {
    // A seek may leave pos_ past the end, where the subtraction would wrap, hence the test first.
    // With 10 bytes, pos_ 7 and an 8-byte buffer give 3; pos_ 12 gives 0.
    size_t n = pos_ < data_.size() ? std::min(buf.size(), data_.size() - pos_) : 0;
    // An empty span may hold a null pointer, which memcpy must not get even for zero bytes.
    if (n > 0) std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

  ImageResult<void> seek(uint64_t pos) override {
    pos_ = static_cast<size_t>(pos);
    return {};
  }

 private:
  std::span<const uint8_t> data_;
  std::shared_ptr<const std::vector<uint8_t>> keep_;
  size_t pos_ = 0;
};

// Polls a future to completion on the calling thread, which sleeps between polls until woken. Unlike
// the runtime's block_on it may run on any thread, a runtime worker included.
template <class T>
T run_parked(Future<T> fut) {
  struct Parker final : Wakeable {
    void wake() override {
      {
        std::lock_guard lock(mu);
        woken = true;
      }
      cv.notify_one();
    }
    std::mutex mu;
    std::condition_variable cv;
    bool woken = false;
  };
  auto* parker = new Parker;
  Waker waker = Waker::adopt(parker);
  for (;;) {
    auto p = fut.poll(waker);
    if (p.is_ready()) return p.take();
    std::unique_lock lock(parker->mu);
    // The flag keeps a wake that lands between the poll and this wait, which then returns at once.
    parker->cv.wait(lock, [&] { return parker->woken; });
    // Cleared before the next poll, so a wake during that poll sets it again and is not lost.
    parker->woken = false;
  }
}

}  // namespace

ImageError ImageError::from_errno(int err) {
  return ImageError{fmt::format("{} (os error {})", std::strerror(err), err)};
}

ImageResult<void> ImageReader::read_exact(std::span<uint8_t> buf) {
  // Short reads are normal: 4 and then 6 bytes fill a 10-byte buffer. On failure the position is
  // not restored.
  while (!buf.empty()) {
    auto n = read(buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return std::unexpected(ImageError{"failed to fill whole buffer"});
    buf = buf.subspan(*n);
  }
  return {};
}

std::unique_ptr<ImageReader> open_image_reader_blocking(const ImageSource::Bytes& src) {
  // The span points into the vector, so the reader shares its ownership and can outlive the
  // source.
  return std::make_unique<CursorReader>(std::span<const uint8_t>(*src.data), src.data);
}

std::unique_ptr<ImageReader> open_image_reader_blocking(const ImageSource::StaticBytes& src) {
  return std::make_unique<CursorReader>(src.data, nullptr);
}

ImageResult<std::unique_ptr<ImageReader>> ImageSource::open_reader() const {
  struct Visitor {
    ImageResult<std::unique_ptr<ImageReader>> operator()(const Path& p) const {
      int fd = ::open(p.path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return std::unexpected(ImageError::from_errno(errno));
      return std::make_unique<FileReader>(fd);
    }
    ImageResult<std::unique_ptr<ImageReader>> operator()(const Bytes& b) const { return open_image_reader_blocking(b); }
    ImageResult<std::unique_ptr<ImageReader>> operator()(const StaticBytes& b) const {
      return open_image_reader_blocking(b);
    }
    ImageResult<std::unique_ptr<ImageReader>> operator()(const Dyn& d) const {
      auto opened = run_parked(d.provider->open());
      if (!opened) return std::unexpected(std::move(opened.error()));
      return std::move(opened->reader);
    }
  };
  return std::visit(Visitor{}, v_);
}

}  // namespace klib
