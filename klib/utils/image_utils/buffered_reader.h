#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "klib/utils/image_utils/types.h"

namespace klib {

// Reads its inner reader in 8 KiB blocks, so that codecs asking for a few bytes at a time do not
// turn into a system call each.
class BufferedReader final : public ImageReader {
 public:
  static constexpr size_t kCapacity = 8192;

  explicit BufferedReader(std::unique_ptr<ImageReader> inner) : inner_(std::move(inner)) {}

  ImageResult<size_t> read(std::span<uint8_t> buf) override;
  ImageResult<void> seek(uint64_t pos) override;

 private:
  std::unique_ptr<ImageReader> inner_;
  std::array<uint8_t, kCapacity> buf_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

// Reads everything that is left; more than `limit` bytes is the memory-limit error.
ImageResult<std::vector<uint8_t>> read_to_end(ImageReader& reader, uint64_t limit);

}  // namespace klib
