/*
 * Hands out readers over bytes already in memory: each open builds a new reader from the stored
 * handle, so a provider can be opened repeatedly, and duplicate passes that same handle on to a
 * new provider.
 */
#include "kgui/ui/ui_widgets/image_viewer/bytes_providers.h"

namespace kgui {

klib::Future<klib::ImageResult<klib::ImageSourceProvider::Opened>> SharedBytesProvider::open() {
  co_return Opened{klib::open_image_reader_blocking(klib::ImageSource::Bytes{bytes_}), std::nullopt};
}

std::unique_ptr<klib::ImageSourceProvider> SharedBytesProvider::duplicate() const {
  return std::make_unique<SharedBytesProvider>(bytes_);
}

klib::Future<klib::ImageResult<klib::ImageSourceProvider::Opened>> StaticBytesProvider::open() {
  co_return Opened{klib::open_image_reader_blocking(klib::ImageSource::StaticBytes{bytes_}), std::nullopt};
}

std::unique_ptr<klib::ImageSourceProvider> StaticBytesProvider::duplicate() const {
  return std::make_unique<StaticBytesProvider>(bytes_);
}

}  // namespace kgui
