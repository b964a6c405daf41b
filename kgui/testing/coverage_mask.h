#pragma once

// CoverageMask: a triangle list rasterised on the CPU into one coverage byte per pixel (n x n samples a pixel;
// n = 1 samples the pixel centre, as a GPU draws without multisampling), for tests that hold tessellated
// shapes against a reference rasteriser or an expected area.
//
//   CoverageMask ours(40, 20);
//   ours.fill_triangles(points);
//   EXPECT_EQ(ours.at(10, 10), 255);

#include <cstdint>
#include <span>
#include <vector>

#include "kgui/ui/ui_context/render_operations.h"

namespace kgui::testing {

struct CoverageMask {
  CoverageMask(int width, int height, int samples = 4)
      : width(width), height(height), samples(samples), bytes(width * height, 0) {}
  int width, height, samples;
  std::vector<uint8_t> bytes;

  uint8_t at(int x, int y) const { return bytes[y * width + x]; }
  // Adds the triangles' union (overlaps count once) to the mask.
  void fill_triangles(std::span<const Vec2> triangles);
  // A triangle strip as its triangles.
  void fill_strip(std::span<const Vec2> strip);
  // Covered area in pixels.
  double area() const;
};

}  // namespace kgui::testing
