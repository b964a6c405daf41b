#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "kgui/testing/offscreen_window.h"
#include "kgui/testing/test_fonts.h"

namespace kgui::testing {
namespace {

TEST(TestFonts, PinnedFilesAndAConfigurationThatSeesOnlyThem) {
  EXPECT_EQ(std::filesystem::path(test_font_path()).filename(), "DejaVuSans.ttf");
  EXPECT_EQ(std::filesystem::path(test_mono_font_path()).filename(), "DejaVuSansMono.ttf");
  EXPECT_EQ(std::filesystem::path(test_serif_font_path()).filename(), "DejaVuSerif.ttf");

  FcConfig* config = pinned_fontconfig();
  FcPattern* all = FcPatternCreate();
  FcObjectSet* fields = FcObjectSetBuild(FC_FAMILY, FC_FILE, nullptr);
  FcFontSet* fonts = FcFontList(config, all, fields);
  std::set<std::string> families;
  for (int i = 0; i < fonts->nfont; ++i) {
    FcChar8* family = nullptr;
    if (FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch) {
      families.insert(reinterpret_cast<const char*>(family));
    }
  }
  EXPECT_EQ(families, (std::set<std::string>{"DejaVu Sans", "DejaVu Sans Mono", "DejaVu Serif"}));
  EXPECT_EQ(fonts->nfont, 3);
  FcFontSetDestroy(fonts);
  FcObjectSetDestroy(fields);
  FcPatternDestroy(all);
}

TEST(OffscreenWindow, FramesLandInTheTargetInEitherByteOrder) {
  // The window's background at the alpha every frame clears with, the same values whichever way the frame
  // reaches the target (a plain copy, or a drawn one for Bgra8Unorm).
  struct Case {
    kgpu::TextureFormat format;
    kgpu::testing::Rgba orange;
  } cases[] = {{kgpu::TextureFormat::Rgba8Unorm, {255, 128, 0, 220}},
               {kgpu::TextureFormat::Bgra8Unorm, {255, 128, 0, 220}}};
  for (const auto& [format, orange] : cases) {
    OffscreenWindow window(48, 20, format);
    window.tree.root().add("child");
    UiTheme theme = UiTheme::of(ThemeType::Light);
    theme.base_color.bg = Color{255, 128, 0, 255};
    window.tree.ctx().meta.replace_root_theme(theme);
    EXPECT_TRUE(window.render());
    EXPECT_TRUE(kgpu::testing::near(window.pixel(0, 0), orange));
    EXPECT_TRUE(kgpu::testing::near(window.pixel(47, 19), orange));
    // The frame ran the tree's passes: the child was measured and placed.
    EXPECT_TRUE(window.tree.root().child(0).node.cell().placed_stamp.has_value());

    std::string path = ::testing::TempDir() + "offscreen_frame.png";
    window.write_png(path);
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The PNG signature, then IHDR's big-endian width and height.
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(png[1], 'P');
    EXPECT_EQ((std::vector<uint8_t>(png.begin() + 16, png.begin() + 24)),
              (std::vector<uint8_t>{0, 0, 0, 48, 0, 0, 0, 20}));
  }
}

// Input injected into the window is hit-tested against what its frames placed.
TEST(OffscreenWindow, InjectedInputFindsWhatTheFramePlaced) {
  OffscreenWindow window(64, 32);
  TestWidget& pad = window.tree.root().add("pad");
  pad.rect = {32, 0, 64, 32};
  pad.node.add_interest(UiNodeInterest::HOVER);
  auto hover = [&] {
    std::string out;
    for (BoxedWidgetEvent& e : pad.events) {
      if (auto* left = e.item.get<WidgetEventKind::HoverChange>()) out += *left ? "-" : "+";
    }
    pad.events.clear();
    return out;
  };
  window.inject(kshell::wev::CursorMoved{40, 10});
  EXPECT_EQ(hover(), "");  // nothing placed yet
  window.tree.status_pass();
  ASSERT_TRUE(window.render());
  window.inject(kshell::wev::CursorMoved{41, 10});
  EXPECT_EQ(hover(), "+");
  window.inject(kshell::wev::CursorMoved{10, 10});
  EXPECT_EQ(hover(), "-");
}

}  // namespace
}  // namespace kgui::testing
