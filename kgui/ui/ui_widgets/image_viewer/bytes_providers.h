#pragma once

// Image source providers over bytes a widget already holds, for handing them to an ImageViewer without a
// copy:
//
//   props.src = klib::ImageSource::Dyn(std::make_unique<SharedBytesProvider>(bytes));
//
// `open` answers at once with a reader at offset 0 over all the bytes and no format hint (the decoder tells
// the format from the content).

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "klib/utils/image_utils/types.h"

namespace kgui {

// Shares a byte vector: every reader and duplicate takes another share.
class SharedBytesProvider final : public klib::ImageSourceProvider {
 public:
  explicit SharedBytesProvider(std::shared_ptr<const std::vector<uint8_t>> bytes) : bytes_(std::move(bytes)) {}
  klib::Future<klib::ImageResult<Opened>> open() override;
  std::unique_ptr<klib::ImageSourceProvider> duplicate() const override;

 private:
  std::shared_ptr<const std::vector<uint8_t>> bytes_;
};

// Bytes that live for the whole run, by reference.
class StaticBytesProvider final : public klib::ImageSourceProvider {
 public:
  explicit StaticBytesProvider(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  klib::Future<klib::ImageResult<Opened>> open() override;
  std::unique_ptr<klib::ImageSourceProvider> duplicate() const override;

 private:
  std::span<const uint8_t> bytes_;
};

}  // namespace kgui
