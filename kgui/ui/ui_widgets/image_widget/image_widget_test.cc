#include "kgui/ui/ui_widgets/image_widget/image_widget.h"

#include <chrono>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kgui/testing/dialog_window.h"
#include "kgui/testing/offscreen_window.h"
#include "kgui/testing/test_tree.h"
#include "kgui/testing/widget_probes.h"
#include "kgui/ui/ui_widgets/image_viewer/image_viewer.h"
#include "klib/testing/eventually.h"
#include "klib/testing/manual_waker.h"
#include "klib/utils/image_utils/testing/image_fixtures.h"

namespace kgui::image_widget_test {
namespace {

using klib::testing::TempFile;

TEST(ImageFit, TheFiveRules) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* name;
    ObjectFit fit;
    Size img, avail, expected;
  } cases[] = {
      {"contain", ObjectFit::Contain, {400, 100}, {100, 100}, {100, 25}},
      {"cover", ObjectFit::Cover, {400, 100}, {100, 100}, {400, 100}},
      {"fill", ObjectFit::Fill, {400, 100}, {100, 100}, {100, 100}},
      {"own size", ObjectFit::None, {400, 100}, {100, 100}, {400, 100}},
      {"scale down of a large picture", ObjectFit::ScaleDown, {400, 100}, {100, 100}, {100, 25}},
      {"scale down of a 50-wide picture keeps it", ObjectFit::ScaleDown, {50, 10}, {100, 100}, {50, 10}},
      {"contain in a tall box", ObjectFit::Contain, {100, 100}, {50, 200}, {50, 50}},
      {"cover of a tall box", ObjectFit::Cover, {100, 100}, {50, 200}, {200, 200}},
      {"a picture with no height", ObjectFit::Contain, {400, 0}, {100, 100}, {0, 0}},
      {"a box with no width", ObjectFit::Fill, {400, 100}, {0, 100}, {0, 0}},
      {"a NaN box", ObjectFit::None, {400, 100}, {nan, 100}, {0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(fit_image_size(c.fit, c.img, c.avail), c.expected) << c.name;
}

TEST(ImageViewerTrigger, GesturesThatOpenTheViewer) {
  const GestureKind tap = gesture::Tap{{1, 1}}, dbl = gesture::DoubleTap{{1, 1}}, lng = gesture::LongTap{{1, 1}};
  const GestureKind raw = gesture::RawTap{};
  const Rect narrow{0, 0, 30, 200}, wide{0, 0, 40, 200};
  const struct {
    uint8_t trigger;
    const GestureKind& g;
    Rect rect;
    bool opens;
  } cases[] = {
      {0, tap, wide, false},  {0, dbl, wide, false},  {1, tap, narrow, false}, {1, tap, wide, true},
      {1, dbl, narrow, true}, {1, lng, narrow, true}, {2, tap, narrow, true},  {2, raw, wide, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(viewer_trigger_accepts(c.trigger, c.g, c.rect), c.opens)
        << int(c.trigger) << " " << c.g.index() << " " << c.rect.right;
  }
}

// Pictures written by the codecs' own encoders: `w` x `h`, left half red and right half blue.
std::vector<uint8_t> halves_rgba(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t{y} * w + x) * 4];
      const bool left = x < w / 2;
      p[0] = left ? 255 : 0, p[1] = 0, p[2] = left ? 0 : 255, p[3] = 255;
    }
  }
  return px;
}
std::vector<uint8_t> png_of(uint32_t w, uint32_t h) {
  return klib::testing::write_png({.width = w, .height = h, .color_type = 6}, halves_rgba(w, h));
}

// A queue of load jobs whose runners are polled here, so that each step of a load is seen; installed as the
// widgets' queue while it lives.
struct HandPolledLoads {
  HandPolledLoads() { ImageWidget::que = &que; }
  ~HandPolledLoads() { ImageWidget::que = nullptr; }
  // Polls the runners until `done` holds (the blocking steps run on the runtime's threads); false after 10 s.
  template <class Done>
  bool run_until(Done done) {
    for (int i = 0; i < 10'000; ++i) {
      for (auto& r : runners) {
        if (!r.ready()) r.poll();
      }
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  bool all_done() {
    for (auto& r : runners) {
      if (!r.ready()) return false;
    }
    return true;
  }
  bool run_all() {
    return run_until([&] { return all_done(); });
  }

  std::deque<klib::testing::Polled<klib::Future<void>>> runners;
  klib::PrioTaskQue que{4, [this](klib::Future<void> f) { runners.emplace_back(std::move(f)); }};
};

std::unique_ptr<ImageWidget> widget(std::optional<klib::ImageSource> src, ObjectFit fit = ObjectFit::None) {
  return std::make_unique<ImageWidget>(
      ImageWidget::load_source(ImageWidgetProps{.object_fit = fit, .src = std::move(src)}));
}

class ImageWidgetTest : public ::testing::Test {
 protected:
  // `w` placed at `at`, after a status pass that runs its update.
  ImageWidget& place(std::unique_ptr<ImageWidget> w, Rect at = Rect{10, 10, 110, 110}) {
    ImageWidget& ref = *w;
    tree_.root().kids.items.push_back(
        UiWidgetBox::make<kgui::testing::FixedPlace>(kgui::testing::FixedPlaceProps{at, UiWidgetBox(std::move(w))}));
    tree_.root().node.mark_dirty(true);
    cycle();
    return ref;
  }
  void cycle() {
    tree_.status_pass();
    tree_.frame();
  }
  Size measured(ImageWidget& w, float aw = 100, float ah = 100) {
    const UiLayoutInfo m = w.measure(UiLayoutInfo{{0, 0}, aw, ah}, tree_.ctx().meta);
    return Size{m.width, m.height};
  }
  bool run_until(const std::function<bool()>& done) { return loads_.run_until(done); }
  bool all_done() { return loads_.all_done(); }

  HandPolledLoads loads_;
  std::deque<klib::testing::Polled<klib::Future<void>>>& runners_ = loads_.runners;
  kgui::testing::TestTree tree_;
};

TEST_F(ImageWidgetTest, ABoxBeforeThePixelsForEveryFormatAndNothingForBrokenFiles) {
  const std::vector<uint8_t> png = png_of(40, 20);
  std::vector<uint8_t> truncated = png;
  truncated.resize(60);  // the header and a little of the data
  const std::vector<uint8_t> rgb(size_t{40} * 20 * 3, 90);
  std::vector<uint8_t> indices(40 * 20, 1);
  std::vector<klib::testing::WebpFrame> frames{{halves_rgba(40, 20), 100},
                                               {std::vector<uint8_t>(40 * 20 * 4, 255), 100}};
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    std::optional<Size> probed;  // the box once the header was read
    bool decodes;
  } cases[] = {
      {"png", png, Size{40, 20}, true},
      {"jpeg", klib::testing::write_jpeg(40, 20, 3, rgb), Size{40, 20}, true},
      {"gif", klib::testing::write_gif(40, 20, {0, 0, 0, 255, 0, 0}, {{.width = 40, .height = 20, .indices = indices}}),
       Size{40, 20}, true},
      {"still webp", klib::testing::write_webp(40, 20, halves_rgba(40, 20)), Size{40, 20}, true},
      {"animated webp", klib::testing::write_animated_webp(40, 20, frames), Size{40, 20}, true},
      {"truncated png keeps its probed box", truncated, Size{40, 20}, false},
      {"empty file", {}, std::nullopt, false},
      {"not an image",
       {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!', '!', '!', '!'},
       std::nullopt,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile file(c.bytes);
    ImageWidget& w = place(widget(klib::ImageSource::from_path(file.path())));
    EXPECT_EQ(measured(w), (Size{0, 0})) << "nothing known before the probe";
    ASSERT_TRUE(w.st.decoding && w.st.decode_handle) << "the first place submits the load";
    ASSERT_TRUE(run_until([&] { return w.st.decoding->slot->lock()->probed; }));
    cycle();
    EXPECT_EQ(measured(w), c.probed.value_or(Size{0, 0}));
    ASSERT_TRUE(run_until([&] { return all_done(); }));
    cycle();
    EXPECT_EQ(w.st.img.has_value(), c.decodes);
    EXPECT_EQ(w.st.err, !c.decodes);
    EXPECT_EQ(measured(w), c.probed.value_or(Size{0, 0})) << "the box does not change";
    if (c.decodes) {
      EXPECT_EQ(w.st.img->width, 40u);
      EXPECT_EQ(w.st.img->height, 20u);
    }
    cycle();
    EXPECT_FALSE(w.st.decode_handle) << "no second load after a failure or a success";
    EXPECT_EQ(runners_.size(), 1u);
    tree_.root().kids.items.clear();
    runners_.clear();
  }
}

TEST_F(ImageWidgetTest, UnboundedLimitsAndDevicePixels) {
  auto p = png_of(400, 100);
  TempFile file(p);
  ImageWidget& w = place(widget(klib::ImageSource::from_path(file.path()), ObjectFit::Contain));
  ASSERT_TRUE(run_until([&] { return all_done(); }));
  cycle();
  // An unbounded width takes the view's (800 x 600).
  EXPECT_EQ(measured(w, kUnbounded, 100), (Size{400, 100}));
  EXPECT_EQ(measured(w, 100, kUnbounded), (Size{100, 25}));
  w.props.object_fit = ObjectFit::None;
  w.props.img_px_as_view_px = true;
  tree_.ctx().meta.scale = 2;
  EXPECT_EQ(measured(w), (Size{200, 50})) << "one picture pixel per device pixel at scale 2";
  w.props.scale = 0.5f;
  EXPECT_EQ(measured(w), (Size{100, 25}));
}

TEST_F(ImageWidgetTest, APictureFarLargerThanItsBoxIsDecodedForTheBoxWhereOnlyTheAspectRatioCounts) {
  const std::vector<uint8_t> rgb(size_t{800} * 600 * 3, 90);
  const struct {
    const char* name;
    ObjectFit fit;
    bool jpeg;
    float scale;  // device pixels per unit
    uint32_t want_w, want_h;
  } cases[] = {
      {"contain, png", ObjectFit::Contain, false, 1, 100, 75},
      {"contain, jpeg", ObjectFit::Contain, true, 1, 100, 75},
      {"contain at scale 2", ObjectFit::Contain, true, 2, 200, 150},
      {"cover", ObjectFit::Cover, true, 1, 133, 100},
      {"fill", ObjectFit::Fill, false, 1, 133, 100},
      {"own size", ObjectFit::None, true, 1, 800, 600},
      {"scale down", ObjectFit::ScaleDown, false, 1, 800, 600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tree_.ctx().meta.scale = c.scale;
    klib::ImageSource src =
        klib::ImageSource::from_bytes(c.jpeg ? klib::testing::write_jpeg(800, 600, 3, rgb) : png_of(800, 600));
    ImageWidget& w = place(widget(src, c.fit));  // in a 100 x 100 box
    ASSERT_TRUE(run_until([&] { return all_done(); }));
    cycle();
    ASSERT_TRUE(w.st.img);
    EXPECT_EQ(w.st.img->width, c.want_w);
    EXPECT_EQ(w.st.img->height, c.want_h);
    EXPECT_EQ(measured(w), fit_image_size(c.fit, Size{800, 600}, Size{100, 100})) << "the box follows the own size";
    const std::optional<DecodedImageHandle> shared = find_decoded_image(*ImageSourceKey::of(src));
    ASSERT_TRUE(shared) << "registered for other widgets of the source";
    EXPECT_EQ((**shared).key().width, c.want_w);
    tree_.root().kids.items.clear();
    runners_.clear();
  }
}

// A picture decoded for a small box follows the box when it grows by more than an eighth: decoded again for
// the new box (whole once the box is more than half the picture), the old pixels drawn until the new ones land.
TEST_F(ImageWidgetTest, PixelsDecodedForASmallBoxFollowTheBoxWhenItGrows) {
  const std::vector<uint8_t> rgb(size_t{800} * 600 * 3, 90);
  for (const bool jpeg : {false, true}) {
    SCOPED_TRACE(jpeg ? "jpeg" : "png");
    const klib::ImageSource src =
        klib::ImageSource::from_bytes(jpeg ? klib::testing::write_jpeg(800, 600, 3, rgb) : png_of(800, 600));
    ImageWidget& w = place(widget(src, ObjectFit::Contain), Rect{0, 0, 100, 100});
    ASSERT_TRUE(run_until([&] { return all_done(); }));
    cycle();
    ASSERT_TRUE(w.st.img);
    ASSERT_EQ(w.st.img->width, 100u);
    auto& box = kgui::testing::widgets_of_type<kgui::testing::FixedPlace>(tree_.root()).at(0)->props.at;
    const struct {
      float side;  // the square box's side
      bool decodes;
      uint32_t want_w, want_h;
    } steps[] = {
        {110, false, 100, 75},                          // within an eighth and a pixel: kept
        {400, true, 400, 300},                          // still at most half the picture: decoded for the box
        {300, false, 400, 300},                         // shrinking keeps the pixels
        {420, false, 400, 300}, {500, true, 800, 600},  // more than half the picture: decoded whole
        {800, false, 800, 600},                         // whole pixels are never decoded again
    };
    for (const auto& step : steps) {
      SCOPED_TRACE(step.side);
      const size_t jobs = runners_.size();
      const uint32_t before = w.st.img->width;
      box = Rect{0, 0, step.side, step.side};
      tree_.root().node.mark_dirty(true);
      cycle();
      ASSERT_EQ(runners_.size(), jobs + (step.decodes ? 1 : 0));
      EXPECT_EQ(w.st.img->width, before) << "the pixels held are drawn until the new ones land";
      ASSERT_TRUE(run_until([&] { return all_done(); }));
      cycle();
      EXPECT_EQ(w.st.img->width, step.want_w);
      EXPECT_EQ(w.st.img->height, step.want_h);
      EXPECT_EQ(measured(w, step.side, step.side), (Size{step.side, step.side * 0.75f})) << "the box is unchanged";
    }
    tree_.root().kids.items.clear();
    runners_.clear();
  }
}

// Pictures decoded for a box are shared too: a widget rebuilt for the same source and box starts from them with
// no job and its own size known; one in a larger box starts from them and decodes for its box.
TEST_F(ImageWidgetTest, ABoxSizedDecodeServesAWidgetOfTheSameSourceAndBox) {
  const klib::ImageSource src = klib::ImageSource::from_bytes(png_of(800, 600));
  ImageWidget& first = place(widget(src, ObjectFit::Cover), Rect{0, 0, 100, 100});
  ASSERT_TRUE(run_until([&] { return all_done(); }));
  cycle();
  ASSERT_TRUE(first.st.img);
  ASSERT_EQ(first.st.img->width, 133u);

  auto rebuilt = widget(src, ObjectFit::Cover);
  ASSERT_TRUE(rebuilt->st.img) << "found in the registry at construction";
  EXPECT_EQ(rebuilt->st.img->width, 133u);
  EXPECT_EQ(rebuilt->size, (klib::ImageSize{800, 600})) << "the picture's own size comes with the form";
  ImageWidget& again = place(std::move(rebuilt), Rect{200, 0, 300, 100});
  EXPECT_FALSE(again.st.decode_handle);
  EXPECT_EQ(runners_.size(), 1u) << "no second job";
  EXPECT_EQ(measured(again), measured(first));
  EXPECT_TRUE(std::holds_alternative<DecodedImageHandle>(again.st.img->pixels));

  ImageWidget& larger = place(widget(src, ObjectFit::Cover), Rect{0, 100, 400, 500});
  ASSERT_EQ(runners_.size(), 2u) << "too few pixels for its box: decoded again";
  EXPECT_EQ(larger.st.img->width, 133u) << "drawn from the shared form meanwhile";
  ASSERT_TRUE(run_until([&] { return all_done(); }));
  cycle();
  EXPECT_EQ(larger.st.img->width, 800u);
  EXPECT_EQ((*find_decoded_image(*ImageSourceKey::of(src)).value()).key().width, 800u) << "the widest form";
}

TEST_F(ImageWidgetTest, TheRegistryServesASecondWidgetAndTheWidestForm) {
  klib::ImageSource src = klib::ImageSource::from_bytes(png_of(64, 32));
  ImageWidget& first = place(widget(src));
  ASSERT_TRUE(run_until([&] { return all_done(); }));
  cycle();
  ASSERT_TRUE(first.st.img);
  ImageWidget& second = place(widget(src));
  EXPECT_TRUE(second.st.img) << "decoded already";
  EXPECT_FALSE(second.st.decode_handle);
  EXPECT_EQ(runners_.size(), 1u) << "no second job";

  // Two forms of one source: the 128-wide one is chosen.
  klib::ImageSource other = klib::ImageSource::from_bytes({1, 2, 3});
  const ImageSourceKey key = *ImageSourceKey::of(other);
  DecodedImageHandle narrow =
      register_decoded_image(ImageCacheKey{0, 64, 1, 0, key}, std::vector<uint8_t>(64 * 4), other);
  DecodedImageHandle wide =
      register_decoded_image(ImageCacheKey{0, 128, 1, 0, key}, std::vector<uint8_t>(128 * 4), other);
  auto w = widget(other);
  ASSERT_TRUE(w->st.img);
  EXPECT_EQ(w->st.img->width, 128u);

  // No source: nothing starts, nothing is measured.
  ImageWidget& none = place(widget(std::nullopt));
  EXPECT_FALSE(none.st.decode_handle);
  EXPECT_EQ(measured(none), (Size{0, 0}));
  EXPECT_EQ(runners_.size(), 1u);
}

TEST_F(ImageWidgetTest, AWidgetDroppedMidLoadInstallsAndRegistersNothing) {
  // Large enough that its decode, started in the same poll that hands the probed size over, is still running
  // when that poll ends (a tiny picture could be decoded before the job first waits for it, under TSan at high
  // load, and then handed over before the widget is dropped).
  klib::ImageSource src = klib::ImageSource::from_bytes(png_of(1000, 1000));
  ImageWidget& w = place(widget(src));
  ASSERT_TRUE(run_until([&] { return w.st.decoding->slot->lock()->probed; }));
  const ImageDecoding d = *w.st.decoding;
  tree_.root().kids.items.clear();  // the widget goes while its job decodes
  EXPECT_TRUE(d.cancel->set.load());
  ASSERT_TRUE(run_until([&] { return all_done(); }));
  EXPECT_FALSE(d.slot->lock()->result) << "nothing handed over";
  EXPECT_FALSE(find_decoded_image(*ImageSourceKey::of(src))) << "nothing registered";
}

// A gesture the trigger accepts opens the widget's picture in the viewer's dialog (tool bar shown, anchored at
// the widget); one it refuses opens nothing and goes on to the ancestors.
TEST(ImageWidgetViewer, AGestureTheTriggerAcceptsOpensThePictureInTheViewersDialog) {
  HandPolledLoads loads;
  TempFile file(png_of(40, 20));
  const GestureKind tap = gesture::Tap{{10, 10}}, dbl = gesture::DoubleTap{{10, 10}};
  const struct {
    uint8_t trigger;
    const GestureKind& g;
    bool opens;
  } cases[] = {{0, tap, false}, {0, dbl, false}, {1, tap, false}, {1, dbl, true}, {2, tap, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "trigger " << int(c.trigger) << ", gesture " << c.g.index());
    kgui::testing::DialogWindow s;
    auto w = std::make_unique<ImageWidget>(ImageWidget::load_source(
        ImageWidgetProps{.src = klib::ImageSource::from_path(file.path()), .viewer_trigger = c.trigger}));
    ImageWidget& img = *w;
    // 30 wide: too narrow for trigger 1 to take a tap.
    s.tree.root().kids.items.push_back(UiWidgetBox::make<kgui::testing::FixedPlace>(
        kgui::testing::FixedPlaceProps{Rect{0, 0, 30, 200}, UiWidgetBox(std::move(w))}));
    s.tree.root().node.mark_dirty(true);
    s.tree.status_pass();
    s.tree.frame();
    s.tree.dispatch_at(kgui::testing::gesture_event(c.g), 10, 10, UiNodeInterest::GESTURES);
    if (!c.opens) {
      // The widget posts the opening while it handles the gesture: by now it would be queued.
      for (int i = 0; i < 3; ++i) s.tree.deliver();
      EXPECT_FALSE(s.dialog());
      continue;
    }
    Dialog& dialog = s.wait_dialog();
    EXPECT_EQ(dialog.props.trigger_wg, img.node) << "anchored at the widget";
    const auto viewers = kgui::testing::widgets_of_type<ImageViewer>(dialog);
    ASSERT_EQ(viewers.size(), 1u);
    EXPECT_TRUE(viewers[0]->tool_bar());
    ASSERT_TRUE(klib::testing::eventually([&] {
      s.tree.deliver();
      s.tree.status_pass();
      s.tree.frame();
      return viewers[0]->picture_size().has_value();
    })) << "the viewer never showed the picture";
    EXPECT_EQ(*viewers[0]->picture_size(), (Size{40, 20}));
    s.send(kgui::testing::escape_event());
    EXPECT_TRUE(klib::testing::eventually([&] {
      s.tree.deliver();
      s.tree.status_pass();
      return s.dialog() == nullptr;
    })) << "Escape closes the viewer";
  }
}

// ---- pixels on the GPU ----

using kgpu::testing::Rgba;

// One picture in a window of `side` pixels, fitted into `box` through a placing parent; `frame()` lays the
// tree out again and renders it.
struct PlacedPicture {
  HandPolledLoads loads;  // outlives the window, whose widget holds a load
  kgui::testing::OffscreenWindow window;
  ImageWidget* img = nullptr;
  Rect* box = nullptr;

  PlacedPicture(uint32_t side, std::vector<uint8_t> png, Rect at) : window(side, side) {
    auto w = widget(klib::ImageSource::from_bytes(std::move(png)), ObjectFit::Contain);
    img = w.get();
    window.tree.root().kids.items.push_back(
        UiWidgetBox::make<kgui::testing::FixedPlace>(kgui::testing::FixedPlaceProps{at, UiWidgetBox(std::move(w))}));
    box = &kgui::testing::widgets_of_type<kgui::testing::FixedPlace>(window.tree.root()).at(0)->props.at;
  }

  bool frame() {
    window.tree.root().node.mark_dirty(true);
    window.tree.status_pass();
    return window.render([&](UiContextData& ctx) { visit_child_render(window.tree.root().kids.get_mut(0), ctx); });
  }
};

TEST(ImageWidgetGpu, TheDecodedPictureIsDrawnCentredAndFitted) {
  PlacedPicture p(120, png_of(40, 20), Rect{10, 10, 110, 110});
  ASSERT_TRUE(p.frame());
  const Rgba bg = p.window.pixel(60, 60);
  ASSERT_TRUE(p.loads.run_all());
  ASSERT_TRUE(p.frame());
  ASSERT_TRUE(p.img->st.img);
  // 40 x 20 contained in 100 x 100: 100 x 50 from y 35 to 85, red left of x 60 and blue right of it.
  EXPECT_EQ(p.window.pixel(30, 60), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(p.window.pixel(90, 60), (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(p.window.pixel(30, 30), bg) << "above the fitted picture";
  EXPECT_EQ(p.window.pixel(30, 90), bg) << "below it";
  p.window.save_test_frame();
}

// A picture decoded again for a grown box is drawn from its old texture until the new pixels land, then from a
// texture of the new pixels: where the halves meet, the 100-wide texture blends them over 4 screen pixels and
// the 400-wide one does not.
TEST(ImageWidgetGpu, AGrownBoxIsDrawnFromTheOldTextureUntilTheNewPixelsAreUploaded) {
  PlacedPicture p(420, png_of(800, 600), Rect{10, 10, 110, 110});
  ASSERT_TRUE(p.frame());
  const Rgba bg = p.window.pixel(5, 5);
  ASSERT_TRUE(p.loads.run_all());
  ASSERT_TRUE(p.frame());
  ASSERT_TRUE(p.img->st.img);
  ASSERT_EQ(p.img->st.img->width, 100u);

  *p.box = Rect{10, 10, 410, 410};  // 400 x 300 drawn from y 60; the halves meet at x 210
  ASSERT_TRUE(p.frame());
  EXPECT_EQ(p.img->st.img->width, 100u) << "decoding for the new box";
  const Rgba blended = p.window.pixel(208, 210);
  EXPECT_NE(blended, bg) << "the old texture is drawn meanwhile";
  EXPECT_NE(blended, (Rgba{255, 0, 0, 255})) << "from the few pixels, the halves blend";
  ASSERT_TRUE(p.loads.run_all());
  ASSERT_TRUE(p.frame());
  EXPECT_EQ(p.img->st.img->width, 400u);
  EXPECT_EQ(p.window.pixel(208, 210), (Rgba{255, 0, 0, 255})) << p.window.save_test_frame();
  EXPECT_EQ(p.window.pixel(212, 210), (Rgba{0, 0, 255, 255}));
}

// Pictures decoded at once are uploaded a few per frame, a large one alone; the put-off widgets ask for the
// next frame.
TEST(ImageWidgetGpu, TexturesAreUploadedAFewPerFrameALargeOneAlone) {
  ASSERT_GE(size_t{1100} * 1000 * 4, kLargeImageUpload);
  const struct {
    const char* name;
    int small, large;
    std::vector<int> per_frame;  // textures made in each frame
  } cases[] = {
      {"two large", 0, 2, {1, 1}},
      {"small ones beyond the budget", kImageUploadsPerFrame + 2, 0, {kImageUploadsPerFrame, 2}},
      {"a large one after small ones waits", 1, 1, {1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HandPolledLoads loads;
    kgui::testing::OffscreenWindow window(240, 120);
    std::vector<ImageWidget*> widgets;
    for (int i = 0; i < c.small + c.large; ++i) {
      const bool large = i >= c.small;
      auto w = widget(klib::ImageSource::from_bytes(large ? png_of(1100, 1000) : png_of(8, 8)), ObjectFit::None);
      widgets.push_back(w.get());
      const float x = 10 + 10 * static_cast<float>(i);
      window.tree.root().kids.items.push_back(UiWidgetBox::make<kgui::testing::FixedPlace>(
          kgui::testing::FixedPlaceProps{Rect{x, 10, x + 8, 18}, UiWidgetBox(std::move(w))}));
    }
    window.tree.root().node.mark_dirty(true);
    auto uploaded = [&] {
      int n = 0;
      for (ImageWidget* w : widgets) n += !std::holds_alternative<std::monostate>(w->st.texture);
      return n;
    };
    window.tree.status_pass();
    ASSERT_TRUE(window.render());
    ASSERT_TRUE(loads.run_all());
    window.tree.status_pass();  // every picture taken in
    int total = 0;
    for (size_t f = 0; f < c.per_frame.size(); ++f) {
      ASSERT_TRUE(window.render());
      total += c.per_frame[f];
      EXPECT_EQ(uploaded(), total) << "frame " << f;
      const bool more = f + 1 < c.per_frame.size();
      EXPECT_EQ(bool(window.tree.status_pass() & UiNodeStatus::DIRTY), more) << "a put-off widget asks for a frame";
    }
  }
}

}  // namespace
}  // namespace kgui::image_widget_test
