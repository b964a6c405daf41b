#pragma once

// The frame's upload: after the widgets recorded a frame, UiContextData::encode_buffers closes the current
// row's open range and hands every recorded array to upload_frame_arrays, which copies it into its GPU buffer.
//
//   ctx.begin_render_step();
//   ... widgets record ...
//   ctx.encode_buffers();             // arrays on the GPU, the render id marked uploaded
//   render_frame_to_gpu(ctx, target);
//
// A buffer too small for its array is replaced by one of exactly the array's size (never shrunk); the blur and
// gradient bind groups, which bind the storage buffers whole, are rebuilt only when one of their buffers was
// replaced. An empty array is neither written nor grown. Writes are queued, so they land before the frame's
// command buffer, which is submitted to the same queue afterwards.

#include <cstdint>

namespace kgui {

struct RenderBuffers;
struct UiGpu;

// The eight GPU buffers fed by recorded arrays, in upload order.
enum class FrameBuffer : uint8_t {
  Colored,
  Textured,
  Gauss,
  BlurMetas,
  BlurVertices,
  GradientVertices,
  GradientUniforms,
  GradientStops,
};

// Which buffers an upload wrote and which it replaced by a larger one.
struct UploadReport {
  uint8_t written = 0;
  uint8_t replaced = 0;

  bool wrote(FrameBuffer b) const { return (written >> static_cast<int>(b)) & 1; }
  bool grew(FrameBuffer b) const { return (replaced >> static_cast<int>(b)) & 1; }
};

// Uploads every non-empty array of `buffers` into `gpu`'s buffers and rebuilds the bind groups whose buffers
// were replaced. GPU errors are logged; the frame goes on.
UploadReport upload_frame_arrays(UiGpu& gpu, const RenderBuffers& buffers);

}  // namespace kgui
