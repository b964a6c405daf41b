/*
 * Sends bytes to a GPU buffer and turns a failed write into a log entry, so callers get no result
 * to check.
 */
#include "games/knockrow/render_3d/render_types.h"

#include "klib/macros/logger.h"

namespace knockrow {

void write_buffer_logged(const kgpu::Queue& queue, const kgpu::Buffer& buffer, uint64_t offset,
                         std::span<const std::byte> data) {
  if (auto r = queue.write_buffer(buffer, offset, data); !r) {
    KLOG_ERROR("knockrow::render_3d", "write to buffer \"{}\" failed: {}", buffer.label(), r.error().message);
  }
}

}  // namespace knockrow
