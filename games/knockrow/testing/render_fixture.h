#pragma once

// Drawing scenes with the render manager in tests and benchmarks, on the process's validated software
// device (kgpu/testing/gpu_fixture.h).

#include <cstdint>
#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "games/knockrow/render_3d/render_manager.h"
#include "games/knockrow/types/scene_layout.h"
#include "kgpu/testing/gpu_fixture.h"

namespace knockrow::testing {

// The software adapter's device without validation, for benchmarks.
const kgpu::Device& bench_device();

// The test device as a view's GPU context: a single-sample RGBA UI of the given size in pixels.
ViewGpuContext test_view_context(uint32_t surface_width, uint32_t surface_height, float scale = 1.0f);

// Records one frame, submits it and waits for it.
void render_frame(const RenderManager& render);

// Records and submits one frame, then reads the resolve texture back (it needs CopySrc usage).
kgpu::testing::Image render_and_read(const RenderManager& render);

// The pixel (column, row) of the resolved image at which a world point appears.
glm::ivec2 pixel_of(const RenderManager& render, glm::vec3 world);

// Writes an RGBA image as a PNG file; false when the file cannot be written.
bool write_png(const std::string& path, const kgpu::testing::Image& image);

// A PNG's pixels as RGBA; an empty image when the bytes do not decode.
kgpu::testing::Image decode_png(const std::vector<uint8_t>& data);

// Something to see in a thumbnail: two tiles, a ball and a track in front of the scene's camera. Its id is
// {modified_at, 77}.
SceneLayout small_scene(uint64_t modified_at);

}  // namespace knockrow::testing
