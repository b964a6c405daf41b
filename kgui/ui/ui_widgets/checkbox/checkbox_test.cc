/*
 * Checks the checkbox through recorded vertices, through clicks on its inner button inside a tree,
 * and in pixels from an offscreen window. draw() takes a checkbox from prepare to render and
 * returns the colours recorded, which is enough to tell fills apart and to see that nothing was
 * drawn. Clicked calls the button's click with an ancestor path made by hand, so the search for
 * the checkbox is tested without pointer events. Its pointers refer to widgets that the tree owns.
 */
#include "kgui/ui/ui_widgets/checkbox/checkbox.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <vector>

#include "kgui/testing/offscreen_window.h"
#include "kgui/testing/rule_leaf.h"
#include "kgui/testing/test_tree.h"
#include "kgui/ui/ui_widgets/updater_widget/updater_widget.h"

namespace kgui::checkbox_test {
namespace {

using Path = std::vector<UiWidget*>;
using Ancestors = AncestorsOver<Path, decltype([](UiWidget* w) -> UiWidget& { return *w; })>;

// Measures, lays out and places `checkbox` at `rect`, then records it; returns the colours of the vertices
// it recorded.
std::set<uint32_t> draw(CheckboxRaw& checkbox, UiContextData& ctx, Rect rect) {
  checkbox.prepare_wrapper(ctx);
  const RectPair laid = checkbox.layout_wrapper(rect, ctx);
  checkbox.place_wrapper(UiWidgetRect{laid.painted, laid.taken}, ctx);
  ctx.begin_render_step();
  // Vertices already in the buffer are left out by counting from here. The result is a set, so it
  // tells which colours occur, not how often or where.
  const size_t first = ctx.render_buffers.colored.size();
  checkbox.render_wrapper(ctx);
  std::set<uint32_t> colours;
  for (size_t i = first; i < ctx.render_buffers.colored.size(); ++i)
    colours.insert(ctx.render_buffers.colored[i].color);
  return colours;
}

TEST(CheckboxRaw, SixteenSquareExactly) {
  UiContextData ctx(800, 600, 1);
  CheckboxRaw checkbox({});
  testing::RuleCalls rules;
  checkbox.size_rules(ctx.meta, rules);
  EXPECT_EQ(rules.flat(), (std::vector<SizeRule>{{SizeRuleTag::WidthExact, 16}, {SizeRuleTag::HeightExact, 16}}));
  // The limits offer 300 x 2 and neither number is used; the position is passed through.
  UiLayoutInfo limits{{5, 6}, 300, 2};
  EXPECT_EQ(checkbox.measure_limited(limits, ctx.meta), (UiLayoutInfo{{5, 6}, 16, 16}));
}

TEST(CheckboxRaw, TheBoxIsTheRectangleInsetBy1AndCollapsesToItsCentre) {
  // Insetting 10 to 11 by 1 would put the left edge at 11 and the right edge at 10, so both go to
  // the centre, 10.5. The directions are handled apart: 40 x 1 keeps a width of 38 and collapses
  // in height alone. With the context at scale 2, the numbers also show that the inset is in
  // logical units, not pixels.
  struct Case {
    const char* name;
    Rect rect;
    Rect box;
  };
  const Case cases[] = {
      {"20 x 20", {10, 10, 30, 30}, {11, 11, 29, 29}},
      {"1 x 1", {10, 10, 11, 11}, {10.5f, 10.5f, 10.5f, 10.5f}},
      {"wide and 1 high", {0, 0, 40, 1}, {1, 0.5f, 39, 0.5f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UiContextData ctx(800, 600, 2);
    CheckboxRaw checkbox({});
    draw(checkbox, ctx, c.rect);
    EXPECT_EQ(checkbox.st.box, c.box);
    // The inner button takes the whole rectangle: its node gets the hit rectangle.
    EXPECT_EQ(checkbox.button.node.cell().rect.reactive, c.rect);
  }
}

TEST(CheckboxRaw, TheOutlineIsRebuiltOnlyForANewSizeOrScale) {
  UiContextData ctx(800, 600, 1);
  CheckboxRaw checkbox({});
  draw(checkbox, ctx, {0, 0, 16, 16});
  // A rebuild may reuse the vector's buffer: a point no outline holds shows whether it was rebuilt.
  ASSERT_FALSE(checkbox.st.outline.empty());
  constexpr Vec2 kMarker{-123, -456};
  checkbox.st.outline.front() = kMarker;
  draw(checkbox, ctx, {100, 100, 116, 116});  // moved only
  EXPECT_EQ(checkbox.st.outline.front(), kMarker) << "rebuilt for a move";
  // A copy, because the draw at scale 2 replaces the stored key.
  const auto key = *checkbox.st.key;
  ctx.meta.scale = 2;
  draw(checkbox, ctx, {100, 100, 116, 116});
  EXPECT_NE(*checkbox.st.key, key);
  // 0.5 / 2: doubling the scale halves the precision value, which is in logical units.
  EXPECT_EQ(checkbox.st.key->precision, 0.25f);
  EXPECT_NE(checkbox.st.outline.front(), kMarker) << "not rebuilt for a new scale";
}

TEST(CheckboxRaw, FillColourByState) {
  struct Case {
    const char* name;
    bool checked, disabled;
    ThemeColor fill;
  };
  const Case cases[] = {
      {"checked", true, false, ThemeColor::primary()},
      {"unchecked", false, false, ThemeColor::last_bg_lerp_fg(0.08f)},
      {"unchecked, disabled", false, true, ThemeColor::last_bg_lerp_fg(0.2f)},
      {"checked, disabled: not the primary colour", true, true, ThemeColor::last_bg_lerp_fg(0.2f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UiContextData ctx(800, 600, 1);
    CheckboxRaw checkbox({.checked = c.checked, .disabled = c.disabled});
    const std::set<uint32_t> colours = draw(checkbox, ctx, {0, 0, 16, 16});
    EXPECT_TRUE(colours.contains(c.fill.resolve(ctx).packed()));
    // Finding the muted fill does not rule out that the primary colour was drawn as well, so its
    // absence is checked too.
    if (c.checked && c.disabled) {
      EXPECT_FALSE(colours.contains(ThemeColor::primary().resolve(ctx).packed()));
    }
  }
}

TEST(CheckboxRaw, NothingIsRecordedOutsideTheClip) {
  UiContextData ctx(800, 600, 1);
  CheckboxRaw checkbox({.checked = true});
  // x = 900 lies beyond the 800 wide context. The box is checked, so a mark drawn in spite of the
  // clip would show up as well.
  EXPECT_TRUE(draw(checkbox, ctx, {900, 10, 916, 26}).empty());
}

TEST(CheckboxRaw, TheInnerButtonsShadowShowsUnderTheBoxOnlyWhileHoveredAndEnabled) {
  struct Case {
    const char* name;
    bool hovered, disabled, shadow;
  };
  const Case cases[] = {
      {"at rest", false, false, false},
      {"hovered", true, false, true},
      {"hovered but disabled", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UiContextData ctx(800, 600, 1);
    CheckboxRaw checkbox({.disabled = c.disabled});
    // Set directly, without a pointer event, and before draw(), which is where the shadow is
    // recorded.
    checkbox.button.st.hovered = c.hovered;
    const size_t textured = ctx.render_buffers.textured.size();
    const std::set<uint32_t> colours = draw(checkbox, ctx, {10, 10, 26, 26});
    EXPECT_EQ(checkbox.button.st.shadow_buf.has_value(), c.shadow);
    EXPECT_EQ(ctx.render_buffers.textured.size() > textured, c.shadow) << "the shadow's nine slices";
    EXPECT_TRUE(colours.contains(checkbox.fill().resolve(ctx).packed()));
    // This works because the box is unchecked: its fill is then not the primary colour, which is
    // the button's background, so finding that colour would mean that the button had drawn itself.
    EXPECT_FALSE(colours.contains(checkbox.button.st.bg_range.first.packed())) << "the button's own face";
  }
}

// A checkbox in a tree whose inner button is clicked as a tap would click it.
struct Clicked {
  testing::TestTree tree;
  UiWidget* entry = nullptr;  // the root's child: the checkbox, or a wrapper around it
  CheckboxRaw* checkbox = nullptr;

  void click() {
    // For a wrapped checkbox the path holds the wrapper and not the checkbox, so toggle has to
    // reach it through the wrapper's as_any.
    Path path{&tree.root(), entry};
    Ancestors ancestors(path, path.size());
    checkbox->button.invoke_on_click_full(ancestors, tree.ctx());
  }
};

TEST(CheckboxRaw, AClickFlipsTheValueAndReportsIt) {
  Clicked c;
  std::vector<bool> reported;
  auto box = UiWidgetBox::make<CheckboxRaw>(CheckboxRawProps{.on_change = [&](bool v) { reported.push_back(v); }});
  // Both pointers are taken before the box is moved into the tree. They stay valid because
  // CheckboxRaw can't be moved: the box passes on the same object.
  c.checkbox = box.as_any().downcast<CheckboxRaw>();
  c.entry = &box.held();
  c.tree.root().kids.items.push_back(std::move(box));
  c.tree.root().node.mark_dirty(true);
  c.tree.status_pass();
  // The status pass has put the button's node under the checkbox's; nothing in the test did so by
  // hand.
  EXPECT_EQ(c.checkbox->button.node.parent(), c.checkbox->node);

  c.click();
  EXPECT_TRUE(c.checkbox->props.checked);
  EXPECT_TRUE(c.checkbox->node.status() & UiNodeStatus::DIRTY);
  c.click();
  EXPECT_EQ(reported, (std::vector<bool>{true, false}));
}

TEST(CheckboxRaw, AnOnChangeThatReplacesItselfKeepsTheNewOne) {
  Clicked c;
  std::vector<int> calls;
  auto box = UiWidgetBox::make<CheckboxRaw>(CheckboxRawProps{});
  c.checkbox = box.as_any().downcast<CheckboxRaw>();
  c.entry = &box.held();
  // The callback replaces itself while it runs. If flip put the old one back regardless, the
  // second click would log 1 again and the result would be {1, 1}.
  c.checkbox->props.on_change = [&, cb = c.checkbox](bool) {
    calls.push_back(1);
    cb->props.on_change = [&](bool) { calls.push_back(2); };
  };
  c.tree.root().kids.items.push_back(std::move(box));
  c.click();
  c.click();
  EXPECT_EQ(calls, (std::vector<int>{1, 2}));
}

TEST(CheckboxRaw, AWrappedCheckboxIsFoundThroughItsUpdater) {
  Clicked c;
  auto wrapper = std::make_unique<UpdaterWidget<CheckboxRaw, bool>>(std::in_place, CheckboxRawProps{});
  // Writing the props does not mark the node, so the function that applies a value has to do it
  // for the new state to be drawn.
  wrapper->apply_value = [](CheckboxRaw& cb, bool v) {
    cb.props.checked = v;
    cb.node.mark_dirty(false);
  };
  auto ref = wrapper->new_ref();
  // Taken while the wrapper is still at hand; moving the unique_ptr into the tree leaves the
  // checkbox inside it where it is.
  c.checkbox = &wrapper->widget;
  c.entry = wrapper.get();
  c.tree.root().kids.items.push_back(UiWidgetBox(std::move(wrapper)));
  c.tree.root().node.mark_dirty(true);
  c.tree.status_pass();

  c.click();
  EXPECT_TRUE(c.checkbox->props.checked);
  // The click left the value true, so the false seen after the status pass comes from this
  // reference.
  ref.set_value(false);
  c.tree.status_pass();
  EXPECT_FALSE(c.checkbox->props.checked);
}

}  // namespace
}  // namespace kgui::checkbox_test

namespace kgui::checkbox_test {
namespace {

using kgpu::testing::Rgba;

Rgba rgba(Color c) { return Rgba{c.r, c.g, c.b, c.a}; }

TEST(CheckboxGpu, FillsOfCheckedUncheckedAndDisabledBoxes) {
  // Scale 2: each 16-unit checkbox is 32 pixels, its box 28 (inset by 2 pixels).
  testing::OffscreenWindow window(112, 40, kgpu::TextureFormat::Rgba8Unorm, 2);
  CheckboxRaw unchecked({});
  CheckboxRaw checked({.checked = true});
  CheckboxRaw disabled({.checked = true, .disabled = true});
  struct Item {
    CheckboxRaw* checkbox;
    float x;  // logical units
  };
  // At scale 2 these start at pixels 4, 40 and 76. The last one ends at 54 of the window's 56
  // units, which leaves pixel 110 free as a sample of the background.
  const Item items[] = {{&unchecked, 2}, {&checked, 20}, {&disabled, 38}};
  auto record = [&](UiContextData& ctx) {
    for (const Item& it : items) {
      const Rect r{it.x, 2, it.x + 16, 18};
      it.checkbox->prepare_wrapper(ctx);
      const RectPair laid = it.checkbox->layout_wrapper(r, ctx);
      it.checkbox->place_wrapper(placement_of(laid), ctx);
      it.checkbox->render_wrapper(ctx);
    }
  };
  ASSERT_TRUE(window.render(record));
  UiContextData& ctx = window.tree.ctx();
  const Rgba background = window.pixel(110, 38);
  const Rgba fg = rgba(ThemeColor::fg().resolve(ctx));
  for (const Item& it : items) {
    SCOPED_TRACE(it.x);
    const uint32_t left = static_cast<uint32_t>(it.x * 2);
    const Rgba fill = rgba(it.checkbox->fill().resolve(ctx));
    // Inside the box near its corner (clear of the rounding and of the mark), and outside it.
    EXPECT_EQ(window.pixel(left + 5, 10), fill) << window.save_test_frame();
    // The inset leaves a margin of 2 pixels around the box, and with no hover there is no shadow
    // in it.
    EXPECT_EQ(window.pixel(left + 1, 20), background);
    // On the mark's first stroke, half way along: the mark's square starts at the device pixel nearest to
    // (x + 1.6) x 2 and is 26 pixels wide; the stroke runs from (5, 12) to (10, 17) of 24.
    const Rgba on_stroke = window.pixel(static_cast<uint32_t>(std::lround((it.x + 1.6f) * 2)) + 8, 22);
    // `checked` decides here, not `disabled`: the third box shows the mark on its muted fill.
    const Rgba want = it.checkbox->props.checked ? fg : fill;
    // Alpha is left out, and a tolerance of 24 levels leaves room for the smoothing of a thin
    // stroke.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(on_stroke[k], want[k], 24) << "channel " << k;
  }
}

}  // namespace
}  // namespace kgui::checkbox_test
