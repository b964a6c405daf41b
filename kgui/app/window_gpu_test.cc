/*
 * Checks the window's GPU choices. The format and present-mode tests run tables of offered lists
 * through the pure functions and need no device. The last test requests real devices from the
 * shared fixture's adapter, first with the window's own limits and then with one of them raised
 * out of reach.
 */
#include "kgui/app/window_gpu.h"

#include <gtest/gtest.h>

#include <vector>

#include "kgpu/testing/gpu_fixture.h"

namespace kgui {
namespace {

using kgpu::PresentMode;
using kgpu::TextureFormat;

TEST(WindowGpu, SurfaceFormatIsTheFirstPlainOneElseTheFirst) {
  struct Case {
    std::vector<TextureFormat> offered;
    std::optional<TextureFormat> chosen;
  } cases[] = {
      {{TextureFormat::Bgra8UnormSrgb, TextureFormat::Rgba8UnormSrgb, TextureFormat::Bgra8Unorm,
        TextureFormat::Rgba8Unorm},
       TextureFormat::Bgra8Unorm},
      {{TextureFormat::Rgba8UnormSrgb, TextureFormat::Bgra8UnormSrgb}, TextureFormat::Rgba8UnormSrgb},
      {{TextureFormat::Rgba8Unorm}, TextureFormat::Rgba8Unorm},
      {{}, std::nullopt},
  };
  // The list's size names the failing row, as the four rows offer 4, 2, 1 and 0 formats.
  for (const Case& c : cases) EXPECT_EQ(choose_surface_format(c.offered), c.chosen) << c.offered.size();
}

TEST(WindowGpu, PresentModeIsRelaxedOnlyWhenAskedAndOffered) {
  const std::vector<PresentMode> with_relaxed = {PresentMode::Immediate, PresentMode::Mailbox, PresentMode::Fifo,
                                                 PresentMode::FifoRelaxed};
  const std::vector<PresentMode> without = {PresentMode::Immediate, PresentMode::Fifo};
  // Rows point at the two lists above, so those must outlive the table.
  struct Case {
    bool relaxed;
    const std::vector<PresentMode>* offered;
    PresentMode chosen;
  } cases[] = {{true, &with_relaxed, PresentMode::FifoRelaxed},
               {false, &with_relaxed, PresentMode::Fifo},
               // Not the driver's first mode, which here would tear.
               {true, &without, PresentMode::Fifo},
               {false, &without, PresentMode::Fifo}};
  for (const Case& c : cases) EXPECT_EQ(choose_present_mode(c.relaxed, *c.offered), c.chosen) << c.relaxed;
}

TEST(WindowGpu, TheWindowLimitsFitTheSoftwareAdapterAndOneAboveItIsRefused) {
  const kgpu::Adapter& adapter = kgpu::testing::gpu().adapter;
  kgpu::RequiredLimits limits = window_device_limits(adapter.limits());
  auto device = request_window_device(adapter, limits);
  // Has to stop the test on failure, because the next lines dereference the device.
  ASSERT_TRUE(device.has_value()) << device.error();
  // Read back from the device instead of the request, so this shows that the limits reached it.
  EXPECT_EQ(device->limits().min_storage_buffer_offset_alignment, 256u);
  EXPECT_EQ(device->limits().max_texture_array_layers, 256u);

  // Only this limit changes, from 4 to 1,000,000; the rest were just accepted, so the refusal can
  // be traced to it.
  limits.max_bind_groups = 1'000'000;
  auto refused = request_window_device(adapter, limits);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("Failed to create device: ")) << refused.error();
  // The limit's name comes from the GPU layer's message, which shows that its reason is kept after
  // the prefix.
  EXPECT_NE(refused.error().find("maxBindGroups"), std::string::npos) << refused.error();
}

}  // namespace
}  // namespace kgui
