// A scroll box of 200 PNG thumbnails (256 x 256) and 10 JPEG photos (4000 x 3000), 100 x 100 each, eight to a
// row in an 800 x 600 window (48 visible, the photos among them): the wall time until every visible picture is
// drawn, and the longest main-thread frame meanwhile (counters `to_all_drawn_ms` and `longest_frame_ms`).
//
// Ours: image widgets, whose loads run off the main thread by the priority queue; frames go on while they load.
// Peer: gdk-pixbuf 2.42 as a simple program would use it: each frame loads the next visible picture with
// gdk_pixbuf_new_from_file on the main thread, turns it into RGBA and uploads it, then draws.
// Both draw into the same offscreen window on lavapipe. The files are made once per run (the photos take a few
// seconds to encode).

#include <benchmark/benchmark.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kgui/testing/offscreen_window.h"
#include "kgui/ui/ui_context/gpu/alpha_bitmap.h"
#include "kgui/ui/ui_context/gpu/ui_pipelines.h"
#include "kgui/ui/ui_widgets/image_widget/image_widget.h"
#include "kgui/ui/ui_widgets/layout_containers/flex_container.h"
#include "kgui/ui/ui_widgets/scroll_containers/scroll_box.h"
#include "kgui/ui/ui_widgets/ui_boxs/constrained_boxes.h"
#include "klib/utils/image_utils/testing/image_fixtures.h"

namespace kgui {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPerRow = 8;
constexpr int kVisible = 48;  // six rows of 100 in a window 600 high
constexpr int kPictures = 210;
constexpr float kSide = 100;

// The files: every fifth of the first 50 a photo, the rest thumbnails.
const std::vector<std::string>& picture_files() {
  static const std::vector<std::string> files = [] {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kgui_image_bench";
    std::filesystem::create_directories(dir);
    const std::vector<uint8_t> thumb_rgba = klib::testing::pattern_rgba(256, 256, 7);
    const std::vector<uint8_t> thumb =
        klib::testing::write_png({.width = 256, .height = 256, .color_type = 6}, thumb_rgba);
    std::vector<uint8_t> photo_rgb(size_t{4000} * 3000 * 3);
    for (size_t i = 0; i < photo_rgb.size(); ++i) photo_rgb[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
    const std::vector<uint8_t> photo = klib::testing::write_jpeg(4000, 3000, 3, photo_rgb, 85);
    std::vector<std::string> out;
    int photos = 0;
    for (int i = 0; i < kPictures; ++i) {
      const bool is_photo = i < 50 && i % 5 == 0 && photos < 10;
      photos += is_photo;
      const std::filesystem::path p = dir / (std::to_string(i) + (is_photo ? ".jpg" : ".png"));
      FILE* f = std::fopen(p.c_str(), "wb");
      const std::vector<uint8_t>& bytes = is_photo ? photo : thumb;
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
      out.push_back(p.string());
    }
    return out;
  }();
  return files;
}

// Rows of `cell(i)` boxes in a vertical scroll box.
template <class Cell>
UiWidgetBox grid(Cell cell) {
  auto rows = std::make_unique<VecChildren<UiWidgetBox>>();
  for (int r = 0; r * kPerRow < kPictures; ++r) {
    auto cells = std::make_unique<VecChildren<UiWidgetBox>>();
    for (int c = 0; c < kPerRow && r * kPerRow + c < kPictures; ++c) {
      cells->items.push_back(
          UiWidgetBox::make<SizedBoxRaw>(SizedBoxRawProps{Size{kSide, kSide}, cell(r * kPerRow + c)}));
    }
    rows->items.push_back(UiWidgetBox::make<FlexRow>(FlexRow::Props{FlexSettings{}, ListBox(std::move(cells))}));
  }
  ScrollBoxProps props;
  props.child = UiWidgetBox::make<FlexColumn>(FlexColumn::Props{FlexSettings{}, ListBox(std::move(rows))});
  return ScrollBoxV::new_boxed(std::move(props));
}

struct FrameTimes {
  double to_all_drawn_ms = 0;
  double longest_frame_ms = 0;
};

// Frames until `done` says every visible picture is drawn (at most 60 s).
template <class Frame, class Done>
FrameTimes run_frames(Frame frame, Done done) {
  FrameTimes t;
  const Clock::time_point start = Clock::now();
  while (!done() && Clock::now() - start < std::chrono::seconds(60)) {
    const Clock::time_point f = Clock::now();
    frame();
    t.longest_frame_ms =
        std::max(t.longest_frame_ms, std::chrono::duration<double, std::milli>(Clock::now() - f).count());
  }
  frame();  // the frame that draws the last one
  t.to_all_drawn_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return t;
}

void report(benchmark::State& state, const FrameTimes& t) {
  state.SetIterationTime(t.to_all_drawn_ms / 1000);
  state.counters["to_all_drawn_ms"] = t.to_all_drawn_ms;
  state.counters["longest_frame_ms"] = t.longest_frame_ms;
}

void BM_ImageGridOurs(benchmark::State& state) {
  const auto& files = picture_files();
  for (auto _ : state) {
    kgui::testing::OffscreenWindow window(800, 600);
    std::vector<ImageWidget*> widgets;
    window.tree.root().kids.items.push_back(grid([&](int i) {
      auto w = std::make_unique<ImageWidget>(ImageWidget::load_source(
          ImageWidgetProps{.object_fit = ObjectFit::Contain, .src = klib::ImageSource::from_path(files[i])}));
      widgets.push_back(w.get());
      return UiWidgetBox(std::move(w));
    }));
    window.tree.root().node.mark_dirty(true);
    UiWidget& root = window.tree.root().kids.get_mut(0);
    auto frame = [&] {
      window.tree.status_pass();
      window.render([&](UiContextData& ctx) { visit_child_render(root, ctx); });
    };
    const FrameTimes t = run_frames(frame, [&] {
      for (int i = 0; i < kVisible; ++i) {
        if (!widgets[i]->st.img || std::holds_alternative<std::monostate>(widgets[i]->st.texture)) return false;
      }
      return true;
    });
    report(state, t);
  }
}
BENCHMARK(BM_ImageGridOurs)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_ImageGridGdkPixbuf(benchmark::State& state) {
  const auto& files = picture_files();
  for (auto _ : state) {
    kgui::testing::OffscreenWindow window(800, 600);
    UiGpu& gpu = *window.tree.ctx().gpu;
    const BitmapGpu bitmap{gpu.device, gpu.queue, gpu.bitmap_texture_layout};
    std::vector<BitmapTexture> textures;
    std::vector<Size> sizes;
    auto load_next = [&] {
      const int i = static_cast<int>(textures.size());
      GError* error = nullptr;
      GdkPixbuf* pb = gdk_pixbuf_new_from_file(files[i].c_str(), &error);
      if (!pb) std::abort();
      const int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
      const int n = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
      const guchar* px = gdk_pixbuf_read_pixels(pb);
      std::vector<uint8_t> rgba(size_t(w) * h * 4);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const guchar* s = px + size_t(y) * stride + size_t(x) * n;
          uint8_t* d = &rgba[(size_t(y) * w + x) * 4];
          d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = n == 4 ? s[3] : 255;
        }
      }
      g_object_unref(pb);
      // Above the GPU's largest texture the peer would have to scale too; these pictures stay below it.
      textures.push_back(std::move(create_rgba_bitmap(bitmap, static_cast<uint32_t>(h), rgba).value()));
      sizes.push_back(Size{float(w), float(h)});
    };
    auto frame = [&] {
      if (textures.size() < kVisible) load_next();
      window.tree.status_pass();
      window.render([&](UiContextData& ctx) {
        static constexpr Vec2 kUv[4] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
        for (size_t i = 0; i < textures.size(); ++i) {
          const float x0 = float(i % kPerRow) * kSide, y0 = float(i / kPerRow) * kSide;
          const Size s = fit_image_size(ObjectFit::Contain, sizes[i], Size{kSide, kSide});
          const float x = x0 + (kSide - s.width) / 2, y = y0 + (kSide - s.height) / 2;
          const Vec2 at[4] = {{x, y}, {x, y + s.height}, {x + s.width, y}, {x + s.width, y + s.height}};
          ctx.push_bitmap(textures[i].binding, kUv, at, Color{255, 255, 255, 255});
        }
      });
    };
    report(state, run_frames(frame, [&] { return textures.size() >= kVisible; }));
  }
}
BENCHMARK(BM_ImageGridGdkPixbuf)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
}  // namespace kgui
