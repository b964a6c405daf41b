// The first byte picks what reads the rest: still decoding (with or without a downscale) or the GIF or
// WebP frame decoder, which is run to the end of its frames or its first error.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "klib/utils/image_utils/image_helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const std::atomic<uint8_t> kNotCancelled{0};
  auto source = klib::ImageSource::from_bytes(std::vector<uint8_t>(data + 1, data + size));
  switch (data[0] % 4) {
    case 0:
    case 1: {
      auto max = data[0] % 4 == 1 ? std::optional(klib::MaxSize{7, 5}) : std::nullopt;
      (void)klib::decode_image(source.open_reader().value(), std::nullopt, max, kNotCancelled);
      break;
    }
    default: {
      auto frames = klib::open_frame_decoder(source, data[0] % 4 == 3);
      if (!frames) break;
      for (int i = 0; i < 64; ++i) {
        auto frame = (*frames)->next();
        if (!frame || !*frame) break;
      }
    }
  }
  return 0;
}
