/*
 * Plays a GIF through giflib, compositing its images onto one RGBA canvas and handing out a copy
 * of it per step. open_gif_frames() opens the codec over the reader and checks the canvas size
 * before GifFrames allocates it. A call to next() walks the records up to an image or the end;
 * read_frame() then undoes the previous image, draws the new rows and remembers the rectangle and
 * disposal for the call after. The first error is kept and returned by every later call.
 */
#include "klib/utils/image_utils/gif_frames.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>

#include "klib/utils/image_utils/raster.h"

namespace klib {
namespace {

ImageError gif_error(const std::string& detail) { return ImageError{"GIF decoding failed: " + detail}; }

// What the codec's read callback works with; it outlives the codec handle.
struct GifInput {
  std::unique_ptr<ImageReader> reader;
  // Set by gif_read(), since the codec's callback can only report a byte count; codec_error()
  // looks here first.
  std::optional<ImageError> io_error;
  bool eof = false;
};

int gif_read(GifFileType* gif, GifByteType* buf, int len) {
  auto* in = static_cast<GifInput*>(gif->UserData);
  size_t done = 0;
  // The codec treats a short count as a failure, while the reader may return fewer bytes than
  // asked, so this loops until `len` is filled, the data ends or a read fails.
  while (done < static_cast<size_t>(len)) {
    auto n = in->reader->read({buf + done, static_cast<size_t>(len) - done});
    if (!n) {
      in->io_error = n.error();
      break;
    }
    if (*n == 0) {
      in->eof = true;
      break;
    }
    done += *n;
  }
  return static_cast<int>(done);
}

// Why the codec failed: the reader's own error, the end of the data, or the codec's message.
ImageError codec_error(const GifInput& in, int code) {
  if (in.io_error) return *in.io_error;
  if (in.eof) return gif_error("unexpected end of data");
  const char* text = GifErrorString(code);
  return gif_error(text ? text : "unknown error");
}

struct Rect {
  uint32_t left = 0, top = 0, width = 0, height = 0;
};

class GifFrames final : public FrameDecoder {
 public:
  GifFrames(std::unique_ptr<GifInput> in, GifFileType* gif)
      : FrameDecoder(static_cast<uint32_t>(gif->SWidth), static_cast<uint32_t>(gif->SHeight)),
        in_(std::move(in)),
        gif_(gif),
        canvas_(size_t{width()} * height() * 4, 0) {}

  // Runs before in_ is destroyed, so the codec's UserData pointer is still valid while it closes.
  ~GifFrames() override { DGifCloseFile(gif_, nullptr); }

  ImageResult<std::optional<AnimationFrame>> next() override {
    if (failed_) return std::unexpected(*failed_);
    if (ended_) return std::nullopt;
    // Starts afresh for each image: a graphics control extension covers only the image that
    // follows it, and without one the frame has no delay, transparency or disposal.
    GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    for (;;) {
      GifRecordType type;
      if (DGifGetRecordType(gif_, &type) == GIF_ERROR) return fail();
      if (type == TERMINATE_RECORD_TYPE) {
        ended_ = true;
        return std::nullopt;
      }
      if (type == IMAGE_DESC_RECORD_TYPE) return read_frame(gcb);
      if (type == EXTENSION_RECORD_TYPE) {
        int code;
        GifByteType* ext;
        if (DGifGetExtension(gif_, &code, &ext) == GIF_ERROR) return fail();
        // ext[0] is the block's length; the 4 payload bytes follow it.
        if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] == 4) DGifExtensionToGCB(4, ext + 1, &gcb);
        // The remaining sub-blocks must be drained before the next record can be read.
        while (ext) {
          if (DGifGetExtensionNext(gif_, &ext) == GIF_ERROR) return fail();
        }
      }
    }
  }

 private:
  std::unexpected<ImageError> fail(std::optional<ImageError> err = std::nullopt) {
    failed_ = err ? std::move(*err) : codec_error(*in_, gif_->Error);
    return std::unexpected(*failed_);
  }

  ImageResult<std::optional<AnimationFrame>> read_frame(const GraphicsControlBlock& gcb) {
    if (DGifGetImageDesc(gif_) == GIF_ERROR) return fail();
    const GifImageDesc& desc = gif_->Image;
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif_->SColorMap;
    if (!map) return fail(gif_error("frame without a colour table"));
    Rect rect{static_cast<uint32_t>(desc.Left), static_cast<uint32_t>(desc.Top), static_cast<uint32_t>(desc.Width),
              static_cast<uint32_t>(desc.Height)};

    // The order matters: the canvas is first put back to what this frame is drawn on, and only
    // then saved, so that a run of restore-to-previous frames does not bring an earlier one back.
    dispose_previous();
    if (gcb.DisposalMode == DISPOSE_PREVIOUS) saved_ = canvas_;

    if (rect.width == 0 || rect.height == 0) {
      // No pixels, but the image data blocks must still be consumed.
      int code_size;
      GifByteType* block;
      if (DGifGetCode(gif_, &code_size, &block) == GIF_ERROR) return fail();
      while (block) {
        if (DGifGetCodeNext(gif_, &block) == GIF_ERROR) return fail();
      }
    } else {
      line_.resize(rect.width);
      // Interlaced rows arrive in four passes; for 10 rows the order is 0, 8, then 4, then 2, 6,
      // then 1, 3, 5, 7, 9.
      static constexpr uint32_t kPassStart[] = {0, 4, 2, 1};
      static constexpr uint32_t kPassStep[] = {8, 8, 4, 2};
      const int passes = desc.Interlace ? 4 : 1;
      for (int pass = 0; pass < passes; ++pass) {
        uint32_t start = desc.Interlace ? kPassStart[pass] : 0;
        uint32_t step = desc.Interlace ? kPassStep[pass] : 1;
        for (uint32_t y = start; y < rect.height; y += step) {
          // Rows off the canvas are decoded too, since the codec hands them out strictly in
          // sequence.
          if (DGifGetLine(gif_, line_.data(), static_cast<int>(rect.width)) == GIF_ERROR) return fail();
          draw_row(rect, y, *map, gcb.TransparentColor);
        }
      }
    }
    previous_ = rect;
    previous_disposal_ = gcb.DisposalMode;
    // Delays are stored in hundredths of a second.
    return AnimationFrame{canvas_, static_cast<uint32_t>(gcb.DelayTime) * 10, 1};
  }

  void draw_row(const Rect& rect, uint32_t y, const ColorMapObject& map, int transparent) {
    uint64_t cy = uint64_t{rect.top} + y;
    if (cy >= height()) return;
    uint8_t* row = canvas_.data() + cy * width() * 4;
    for (uint32_t x = 0; x < rect.width; ++x) {
      uint64_t cx = uint64_t{rect.left} + x;
      if (cx >= width()) break;
      int index = line_[x];
      // Skipped pixels keep what earlier frames left. NO_TRANSPARENT_COLOR is -1, which no index
      // equals.
      if (index == transparent || index >= map.ColorCount) continue;
      const GifColorType& c = map.Colors[index];
      uint8_t* px = row + cx * 4;
      px[0] = c.Red;
      px[1] = c.Green;
      px[2] = c.Blue;
      px[3] = 255;
    }
  }

  // Undoes the previous frame as its disposal method asks, before the next frame is drawn.
  void dispose_previous() {
    if (previous_disposal_ == DISPOSE_BACKGROUND) {
      // Clamped to the canvas, as frames may hang over it: left 2 and width 3 on a canvas 3 wide
      // clear only column 2.
      uint64_t x0 = std::min<uint64_t>(previous_.left, width());
      uint64_t x1 = std::min<uint64_t>(uint64_t{previous_.left} + previous_.width, width());
      uint64_t y1 = std::min<uint64_t>(uint64_t{previous_.top} + previous_.height, height());
      for (uint64_t y = previous_.top; y < y1; ++y) {
        std::memset(canvas_.data() + (y * width() + x0) * 4, 0, (x1 - x0) * 4);
      }
    } else if (previous_disposal_ == DISPOSE_PREVIOUS && !saved_.empty()) {
      canvas_ = saved_;
    }
    previous_disposal_ = DISPOSAL_UNSPECIFIED;
  }

  std::unique_ptr<GifInput> in_;
  GifFileType* gif_;
  std::vector<uint8_t> canvas_;
  std::vector<uint8_t> saved_;  // the canvas before a frame that is to be restored afterwards
  std::vector<GifPixelType> line_;
  Rect previous_;
  int previous_disposal_ = DISPOSAL_UNSPECIFIED;
  std::optional<ImageError> failed_;
  bool ended_ = false;
};

}  // namespace

ImageResult<std::unique_ptr<FrameDecoder>> open_gif_frames(std::unique_ptr<ImageReader> reader, uint64_t memory_limit) {
  auto in = std::make_unique<GifInput>();
  in->reader = std::move(reader);
  int code = 0;
  GifFileType* gif = DGifOpen(in.get(), gif_read, &code);
  if (!gif) return std::unexpected(codec_error(*in, code));
  // 64-bit arithmetic, since 65535 x 65535 x 4 does not fit 32 bits.
  if (uint64_t{static_cast<uint32_t>(gif->SWidth)} * static_cast<uint32_t>(gif->SHeight) * 4 > memory_limit) {
    DGifCloseFile(gif, nullptr);
    return std::unexpected(memory_limit_error(memory_limit));
  }
  // Moving the pointer leaves the GifInput at its address, which the codec holds as UserData.
  return std::make_unique<GifFrames>(std::move(in), gif);
}

}  // namespace klib
