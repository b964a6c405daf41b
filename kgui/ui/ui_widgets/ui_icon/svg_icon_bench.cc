// Rasterising the toolkit's icons (the controller and the check mark) into coverage masks at 16, 24, 48 and
// 256 px: SvgIcon::parse against librsvg reading the same text and rendering into a cairo A8 surface of the
// same size, both from the document's bytes each time. `icons_per_second` counts masks.
//   build/kgui/kgui_bench --benchmark_filter=SvgIcon

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <array>
#include <string_view>

#include "kgui/ui/ui_widgets/ui_icon/builtin_icons.h"
#include "kgui/ui/ui_widgets/ui_icon/svg_icon.h"

namespace kgui {
namespace {

const std::array<std::string_view, 2> kIcons{app_icon_svg(), check_mark_svg()};

void set_rate(benchmark::State& state) {
  state.counters["icons_per_second"] =
      benchmark::Counter(double(kIcons.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_SvgIconOurs(benchmark::State& state) {
  const uint32_t size = static_cast<uint32_t>(state.range(0));
  std::vector<uint8_t> mask;
  for (auto _ : state) {
    for (std::string_view icon : kIcons) {
      if (!SvgIcon::parse(icon, size, mask)) state.SkipWithError("parse failed");
      benchmark::DoNotOptimize(mask.data());
    }
  }
  set_rate(state);
}
BENCHMARK(BM_SvgIconOurs)->Arg(16)->Arg(24)->Arg(48)->Arg(256);

void BM_SvgIconLibrsvg(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  std::vector<uint8_t> mask;
  for (auto _ : state) {
    for (std::string_view icon : kIcons) {
      RsvgHandle* handle =
          rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(icon.data()), icon.size(), nullptr);
      cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, size, size);
      cairo_t* cr = cairo_create(surface);
      RsvgRectangle viewport{0, 0, double(size), double(size)};
      if (!handle || !rsvg_handle_render_document(handle, cr, &viewport, nullptr)) state.SkipWithError("render failed");
      cairo_surface_flush(surface);
      // The same copy out of the surface's rows as ours makes.
      mask.clear();
      const uint8_t* data = cairo_image_surface_get_data(surface);
      for (int y = 0; y < size; ++y) {
        const uint8_t* row = data + y * cairo_image_surface_get_stride(surface);
        mask.insert(mask.end(), row, row + size);
      }
      benchmark::DoNotOptimize(mask.data());
      cairo_destroy(cr);
      cairo_surface_destroy(surface);
      if (handle) g_object_unref(handle);
    }
  }
  set_rate(state);
}
BENCHMARK(BM_SvgIconLibrsvg)->Arg(16)->Arg(24)->Arg(48)->Arg(256);

}  // namespace
}  // namespace kgui
