#pragma once

// Reading images: which animated format a source holds, its frames, and still decoding to RGBA.
// Every operation blocks: run them on blocking threads or worker tasks, never on the main thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "klib/utils/image_utils/frame_decoder.h"
#include "klib/utils/image_utils/types.h"

namespace klib {

// GIF ("GIF8"), WebP ("RIFF" ... "WEBP", animated or not) or neither, from the first 12 bytes.
// A shorter source fails with "failed to fill whole buffer".
ImageResult<std::optional<AnimFormat>> detect_anim_format(const ImageSource& src);

// The frames of a GIF, or of a WebP when `webp` is true. A GIF canvas may take at most 50,000,000
// bytes (the GIF decoder's default limit), a WebP canvas the image memory limit.
ImageResult<std::unique_ptr<FrameDecoder>> open_frame_decoder(const ImageSource& src, bool webp);

// Decodes one still picture (the first frame of an animation) to 8-bit RGBA. The format comes from
// the content, else from the hint, else from the first 16 bytes. With `max_size`, a picture at least
// twice as large as it on an axis is shrunk to fit. Returns nothing when `cancelled` is set once
// decoding is done.
ImageResult<std::optional<DecodedImage>> decode_image(std::unique_ptr<ImageReader> reader,
                                                      const std::optional<FormatHint>& hint,
                                                      std::optional<MaxSize> max_size,
                                                      const std::atomic<uint8_t>& cancelled);

// The picture's size as its header gives it, reading only the header (PNG, JPEG, GIF, WebP by their
// signatures). Nothing for another format, a header that cannot be read or a side of 0.
std::optional<ImageSize> probe_image_size(const ImageSource& src);

}  // namespace klib
