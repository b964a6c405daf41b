/*
 * Pins down the event types' contracts: tags follow the variant's order, a nested event is dropped
 * with its outer one, waiters are woken once, and a layer's widget is handed out once.
 */
#include "kgui/app_event/app_event.h"

#include <gtest/gtest.h>

#include "klib/testing/manual_waker.h"

namespace kgui {
namespace {

TEST(AppEvent, TagsFollowThePayloadTypes) {
  // A few anchors across the table: a wrong order in the variant moves every later tag.
  EXPECT_EQ(AppEvent(ev::Exit{}).tag(), 0);
  EXPECT_EQ(AppEvent(ev::RunOnApp{}).tag(), 1);
  EXPECT_EQ(AppEvent(ev::RequestStatusPass{7}).tag(), 12);
  EXPECT_EQ(AppEvent(ev::StatusPass{7}).tag(), 13);
  EXPECT_EQ(AppEvent(ev::AnimationTick{5}).tag(), 18);
  EXPECT_EQ(AppEvent(ev::ImeCursorArea{}).tag(), 21);
  EXPECT_EQ(AppEvent(ev::WindowGeometry{}).tag(), 27);
  EXPECT_EQ(AppEvent(ev::ClearObscuredArea{}).tag(), 36);
  // app_event_tag searches the type list at compile time, while tag() reads the variant's index;
  // both must agree.
  static_assert(app_event_tag<ev::AfterFrame> == 26);
  static_assert(app_event_tag<ev::SetObscuredArea> == 35);
}

TEST(AppEvent, AfterFrameOwnsItsInnerEvent) {
  bool dropped = false;
  struct Flag {
    bool* f;
    ~Flag() {
      if (f) *f = true;
    }
    Flag(bool* f) : f(f) {}
    // A move empties the source, so only the closure's final holder sets dropped; the moves into
    // and out of e do not.
    Flag(Flag&& o) noexcept : f(std::exchange(o.f, nullptr)) {}
  };
  {
    AppEvent e(ev::AfterFrame(3, ev::RunOnApp{[flag = Flag(&dropped)](auto&, AppShared&) {}}));
    AppEvent moved = std::move(e);
    ASSERT_EQ(moved.tag(), 26);
    EXPECT_EQ(moved.get<ev::AfterFrame>()->event->tag(), 1);
    EXPECT_FALSE(dropped);
  }
  EXPECT_TRUE(dropped);
}

TEST(LayerCompletion, WakesEveryWaiterOnceAndRefusesLateOnes) {
  LayerCompletion c(2);
  klib::testing::ManualWaker a, b, late;
  EXPECT_TRUE(c.add_waker(a.waker(), 2));
  EXPECT_TRUE(c.add_waker(b.waker(), 2));
  c.complete(1);
  EXPECT_EQ(c.state(), 1);
  EXPECT_EQ(a.wakes(), 1u);
  EXPECT_EQ(b.wakes(), 1u);
  EXPECT_FALSE(c.add_waker(late.waker(), 2));
  // The first complete moved the waker list out, so this one finds nobody to wake.
  c.complete(1);
  EXPECT_EQ(a.wakes(), 1u);
}

TEST(LayerSlot, WidgetIsTakenOnce) {
  // UiWidget is only declared here, so the pointer really holds an int, and the deleter casts back
  // before deleting.
  auto widget = std::shared_ptr<UiWidget>(reinterpret_cast<UiWidget*>(new int(1)),
                                          [](UiWidget* w) { delete reinterpret_cast<int*>(w); });
  LayerSlot slot(widget, nullptr);
  widget.reset();
  EXPECT_NE(slot.take(), nullptr);
  EXPECT_EQ(slot.take(), nullptr);
}

}  // namespace
}  // namespace kgui
