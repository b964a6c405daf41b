// The image viewer on lavapipe:
//
// - ViewerFirstFrame/{jpeg,png}: wall time from attaching a viewer of a 4000 x 3000 picture (bytes in memory) to
//   its first frame with the picture presented: the load task's sniff and decode on the blocking pool, the
//   install on the main thread (texture upload), the fit and the frame.
// - ViewerDecode/{jpeg,png}: the viewer's own decode of those bytes alone.
// - DecodeOnly/{libjpeg,libpng}: the same bytes decoded to RGB / RGBA by the codecs' own simplest APIs in
//   this program, into one buffer kept across iterations: the floor the viewer sits on. With "fresh rgba", to
//   RGBA in a new buffer each time, as a viewer that hands each picture on must (its pages are touched anew).
// - PanInPlace / PanFullRender: one pan frame of a zoomed picture with both strips: the recorded quad and strips
//   rewritten in place and the recording drawn again, against the viewer laid out and rendered anew.
//
// Main-thread CPU time for the pan frames (the GPU's work is waited for after each frame, outside the timing);
// wall time for the first frame, whose work runs on other threads.

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kgui/testing/manual_ui_clock.h"
#include "kgui/testing/offscreen_window.h"
#include "kgui/testing/theme_probe.h"
#include "kgui/ui/ui_widgets/image_viewer/image_viewer.h"
#include "klib/utils/image_utils/testing/image_fixtures.h"

namespace kgui {
namespace {

constexpr uint32_t kW = 4000;
constexpr uint32_t kH = 3000;

const std::vector<uint8_t>& picture(bool jpeg) {
  static const std::vector<uint8_t> rgba = klib::testing::pattern_rgba(kW, kH);
  static const std::vector<uint8_t> png =
      klib::testing::write_png(klib::testing::PngParams{.width = kW, .height = kH}, rgba);
  static const std::vector<uint8_t> jpg = [] {
    std::vector<uint8_t> rgb;
    rgb.reserve(size_t{kW} * kH * 3);
    for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
    return klib::testing::write_jpeg(kW, kH, 3, rgb, 90);
  }();
  return jpeg ? jpg : png;
}

void ViewerFirstFrame(benchmark::State& state) {
  const bool jpeg = state.range(0) == 1;
  state.SetLabel(jpeg ? "jpeg" : "png");
  const auto bytes = std::make_shared<const std::vector<uint8_t>>(picture(jpeg));
  kgui::testing::OffscreenWindow window(800, 600);
  for (auto _ : state) {
    UiWidgetBox box = ImageViewer::new_boxed(ImageViewerProps{.src = klib::ImageSource::Bytes{bytes}});
    ImageViewer* v = box.as_any().downcast<ImageViewer>();
    window.tree.root().kids.items.push_back(std::move(box));
    window.tree.root().node.mark_dirty(true);
    window.tree.status_pass();
    while (!v->st.texture) window.tree.deliver();
    // The test root does not draw its children: the viewer's passes run as the frame's recording.
    window.render([&](UiContextData& ctx) { kgui::testing::run_passes(*v, Rect{0, 0, 800, 600}, ctx); });
    (void)window.read_back();  // presented: the frame has reached the target
    state.PauseTiming();
    if (!v->img_buf_id) state.SkipWithError("the picture was not drawn");
    window.tree.root().remove(0);
    window.tree.status_pass();
    state.ResumeTiming();
  }
}
BENCHMARK(ViewerFirstFrame)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void DecodeOnly(benchmark::State& state) {
  const bool jpeg = state.range(0) == 1;
  const bool fresh = state.range(1) == 1;
  state.SetLabel(std::string(jpeg ? "libjpeg" : "libpng") + (fresh ? " fresh rgba" : ""));
  const std::vector<uint8_t>& bytes = picture(jpeg);
  std::vector<uint8_t> out;
  for (auto _ : state) {
    if (fresh) out = std::vector<uint8_t>();
    if (jpeg) {
      jpeg_decompress_struct cinfo;
      jpeg_error_mgr jerr;
      cinfo.err = jpeg_std_error(&jerr);
      jpeg_create_decompress(&cinfo);
      jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
      jpeg_read_header(&cinfo, TRUE);
      cinfo.out_color_space = fresh ? JCS_EXT_RGBA : JCS_RGB;
      jpeg_start_decompress(&cinfo);
      const size_t stride = size_t{cinfo.output_width} * static_cast<size_t>(cinfo.output_components);
      out.resize(stride * cinfo.output_height);
      while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.data() + stride * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
      }
      jpeg_finish_decompress(&cinfo);
      jpeg_destroy_decompress(&cinfo);
    } else {
      png_image image{};
      image.version = PNG_IMAGE_VERSION;
      png_image_begin_read_from_memory(&image, bytes.data(), bytes.size());
      image.format = PNG_FORMAT_RGBA;
      out.resize(PNG_IMAGE_SIZE(image));
      png_image_finish_read(&image, nullptr, out.data(), 0, nullptr);
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(DecodeOnly)
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The viewer's own still decode of the same bytes (sniff excluded): the first frame's share spent decoding.
void ViewerDecode(benchmark::State& state) {
  const bool jpeg = state.range(0) == 1;
  state.SetLabel(jpeg ? "jpeg" : "png");
  const klib::ImageSource src = klib::ImageSource::from_bytes(picture(jpeg));
  const std::atomic<uint8_t> live{0};
  for (auto _ : state) {
    auto decoded = decode_viewer_still(src, live, std::nullopt);
    if (!decoded) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(decoded);
  }
}
BENCHMARK(ViewerDecode)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 1000 x 800 picture at zoom 2 in a 400 x 300 window.
struct PanStage {
  kgui::testing::ManualUiClock clock{1'000'000};
  kgui::testing::OffscreenWindow window{400, 300};
  ImageViewer v{ImageViewerProps{.initial_zoom = 2}};

  PanStage() {
    v.install_still_image(klib::DecodedImage{klib::testing::pattern_rgba(1000, 800), 1000, 800, 1}, window.tree.ctx());
    render();
    render();
  }
  void render() {
    window.render([&](UiContextData& ctx) { kgui::testing::run_passes(v, Rect{0, 0, 400, 300}, ctx); });
    v.node.cell().status.store(0);
    v.node.cell().subtree_status.store(0);
  }
  // Waits for the GPU outside the timing, so that frames do not pile up unpresented.
  void settle(benchmark::State& state) {
    state.PauseTiming();
    window.read_back();
    state.ResumeTiming();
  }
  void step(int i) { v.st.pan_offset = Offset{static_cast<float>(i % 500), static_cast<float>(i % 300)}; }
};

void PanInPlace(benchmark::State& state) {
  PanStage s;
  int i = 0;
  for (auto _ : state) {
    s.step(++i);
    s.v.refresh_view(s.window.tree.ctx());
    s.window.redraw();
    s.settle(state);
  }
  if (!s.v.scrollbars || !s.v.scrollbars->has_h) state.SkipWithError("no strips were drawn");
}
BENCHMARK(PanInPlace)->Unit(benchmark::kMicrosecond);

void PanFullRender(benchmark::State& state) {
  PanStage s;
  int i = 0;
  for (auto _ : state) {
    s.step(++i);
    s.render();
    s.settle(state);
  }
}
BENCHMARK(PanFullRender)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kgui
