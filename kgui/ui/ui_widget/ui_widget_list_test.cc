/*
 * Checks that the storage shapes number, visit and expose their children alike, and that prepare
 * walks keep one child's context values away from the next. Small widgets with one-letter names
 * are put into the shapes, so a list's contents can be compared as a short string. Further tests
 * cover optional children that come and go, lookup by type, a box whose body is called directly,
 * and the fatal stop on a bad index.
 */
#include "kgui/ui/ui_widget/ui_widget_list.h"

#include <gtest/gtest.h>

#include "kgui/testing/test_widget.h"

namespace kgui {
namespace {

using testing::TestWidget;

UiWidgetBox boxed(const char* name) { return UiWidgetBox::make<TestWidget>(name); }

// The const_cast is needed because as_any is not const. A boxed widget answers as_any with the
// widget it holds, so the downcast works with or without a box; its result is not checked, so the
// children must be TestWidgets.
std::string name_of(const UiWidget& w) { return const_cast<UiWidget&>(w).as_any().downcast<TestWidget>()->name; }

// The names of a list's children through get, and through the indexed visitor with its indexes.
std::string by_get(const UiWidgetList& list) {
  std::string out;
  for (size_t i = 0; i < list.len(); ++i) out += name_of(list.get(i));
  return out;
}
std::string by_visit(const UiWidgetList& list) {
  std::string out;
  // Index and name are written side by side, so a vector of x, y and z gives "0x1y2z" and a wrong
  // index shows up as well as a wrong order.
  list.for_each_indexed([&](size_t i, const UiWidget& w) { out += std::to_string(i) + name_of(w); });
  return out;
}

// A composite's named fields, the middle one optional.
class TwoOrThree final : public ChildRecord {
 public:
  TestWidget head{"h"};
  std::optional<TestWidget> middle;
  TestWidget tail{"t"};

 protected:
  size_t field_count() const override { return 3; }
  UiWidget* field(size_t k) const override {
    // `field` is const but hands out mutable widgets, as the base class requires, so constness is
    // cast away here.
    auto* self = const_cast<TwoOrThree*>(this);
    if (k == 0) return &self->head;
    if (k == 1) return self->middle ? &*self->middle : nullptr;
    return &self->tail;
  }
  const char* field_name(size_t k) const override { return k == 0 ? "head" : k == 1 ? "middle" : "tail"; }
};

TEST(UiWidgetList, EveryShapeNumbersItsChildren) {
  TestWidget self_widget("s");
  SelfChild self(self_widget);
  BoxChild box(boxed("b"));
  OptionalChild<UiWidgetBox> absent;
  OptionalChild<UiWidgetBox> present;
  present.child = boxed("p");
  OptionalChild<TestWidget> by_value;
  by_value.child.emplace("v");
  VecChildren<UiWidgetBox> vec;
  for (const char* n : {"x", "y", "z"}) vec.items.push_back(boxed(n));
  VecChildren<TestWidget> vec_by_value;
  vec_by_value.items.emplace_back("q");
  ArrayChildren<2> two;
  two.items = {boxed("l"), boxed("r")};
  ArrayChildren<4> four;
  four.items = {boxed("1"), boxed("2"), boxed("3"), boxed("4")};
  UiWidgetListPair<UiWidgetBox> pair(boxed("f"));
  for (const char* n : {"a", "b", "c"}) pair.rest.items.push_back(boxed(n));
  auto inner = std::make_unique<VecChildren<UiWidgetBox>>();
  inner->items.push_back(boxed("i"));
  // The address is taken before ownership moves into the ListBox. Moving a unique_ptr leaves the
  // object where it is, so the pointer can still be compared with what as_any returns.
  UiWidgetList* inner_list = inner.get();
  ListBox list_box(std::move(inner));
  TwoOrThree record;

  // What as_any names: nothing, a widget (by its name), or the list itself.
  struct Case {
    const char* shape;
    // A reference, because the as_any check below compares addresses and a copy would have a
    // different one.
    UiWidgetList& list;
    std::string names;
    std::string visits;
    const void* as_any;  // null: none; else the object as_any points at
  };
  // The visits column pairs index and name: "01122334" is index 0 named 1, index 1 named 2, and so
  // on. In the pair, index 3 is the vector's element 2, giving "3c". The record's middle field is
  // absent, so its tail is numbered 1 and not 2.
  const Case cases[] = {
      {"empty", no_children(), "", "", nullptr},
      {"self", self, "s", "0s", &self_widget},
      {"box", box, "b", "0b", &box.child.held()},
      {"absent optional", absent, "", "", nullptr},
      {"optional box", present, "p", "0p", &present.child->held()},
      {"optional value", by_value, "v", "0v", &*by_value.child},
      {"vector", vec, "xyz", "0x1y2z", &vec},
      {"vector by value", vec_by_value, "q", "0q", &vec_by_value},
      {"array of 2", two, "lr", "0l1r", &two},
      {"array of 4", four, "1234", "01122334", &four},
      {"pair", pair, "fabc", "0f1a2b3c", &pair},
      {"list box", list_box, "i", "0i", inner_list},
      {"record", record, "ht", "0h1t", nullptr},
  };
  for (const Case& c : cases) {
    // Names are one character long, so the length of the joined string is also the number of
    // children.
    EXPECT_EQ(c.list.len(), c.names.size()) << c.shape;
    EXPECT_EQ(by_get(c.list), c.names) << c.shape;
    EXPECT_EQ(by_visit(c.list), c.visits) << c.shape;
    std::optional<AnyRef> any = c.list.as_any();
    EXPECT_EQ(any ? any->ptr : nullptr, c.as_any) << c.shape;
    // A path step names the same child, never through its box, and nothing past the end.
    for (size_t i = 0; i < c.list.len(); ++i) {
      UiWidget* step = c.list.path_step(i);
      ASSERT_NE(step, nullptr) << c.shape << " " << i;
      EXPECT_EQ(dynamic_cast<UiWidgetBox*>(step), nullptr) << c.shape << " " << i;
      // The two pointers may differ, since get_mut can return the box and path_step the widget
      // inside it; as_any leads both to the same object.
      EXPECT_EQ(step->as_any().ptr, c.list.get_mut(i).as_any().ptr) << c.shape << " " << i;
    }
    EXPECT_EQ(c.list.path_step(c.list.len()), nullptr) << c.shape;
  }
  // An empty box in a vector is no step.
  VecChildren<UiWidgetBox> with_empty;
  // A default-constructed box holds no widget. It still counts towards the vector's length, so
  // index 0 is in range and the null comes from the box being empty.
  with_empty.items.emplace_back();
  EXPECT_EQ(with_empty.path_step(0), nullptr);
  EXPECT_TRUE(self.as_any()->is<TestWidget>());
  EXPECT_TRUE(vec.as_any()->is<VecChildren<UiWidgetBox>>());
}

TEST(UiWidgetList, OptionalChildAndRecordFieldFollowPresence) {
  // The slot is moved out of the temporary unique_ptr into a local, because the object it points
  // to is destroyed at the end of this statement.
  OptionalChild<UiWidgetBox> slot = std::move(*WidgetSlot::new_empty());
  EXPECT_EQ(slot.len(), 0u);
  slot.child = boxed("later");
  EXPECT_EQ(slot.len(), 1u);
  EXPECT_EQ(name_of(slot.get(0)), "later");

  TwoOrThree record;
  // Filling the middle field shifts the tail from index 1 to index 2 without touching the tail
  // itself.
  record.middle.emplace("m");
  EXPECT_EQ(by_visit(record), "0h1m2t");
  EXPECT_EQ(record.debug(),
            "Children { head: TestWidget { name: h, kids: [] }, middle: TestWidget { name: m, kids: "
            "[] }, tail: TestWidget { name: t, kids: [] } }");
}

TEST(UiWidgetList, FindChildOfTypeReturnsTheFirstMatch) {
  VecChildren<UiWidgetBox> list;
  EXPECT_EQ(list.find_child_of_type<TestWidget>(), nullptr);
  list.items.push_back(UiWidgetBox::make<testing::TestWidget>("first"));
  list.items.push_back(UiWidgetBox::make<testing::TestWidget>("second"));
  ASSERT_NE(list.find_child_of_type<TestWidget>(), nullptr);
  EXPECT_EQ(list.find_child_of_type<TestWidget>()->name, "first");
  // The search looks at the children's types and not at the list's own, so the vector's type is
  // not found.
  EXPECT_EQ(list.find_child_of_type<VecChildren<UiWidgetBox>>(), nullptr);
}

TEST(UiWidgetList, PrepareWalksScopeEachChild) {
  UiContextData ctx(10, 10, 1);
  UiWidgetListPair<TestWidget> pair(TestWidget("first"));
  pair.first.provides = 1;
  pair.rest.items.emplace_back("second");
  pair.prepare_all(ctx);
  EXPECT_EQ(pair.first.seen, 1);
  // The second child sees nothing because the first child's value was popped before the walk
  // reached it.
  EXPECT_EQ(pair.rest.items[0].seen, std::nullopt);

  ListBox each(std::make_unique<VecChildren<TestWidget>>());
  auto& items = static_cast<VecChildren<TestWidget>&>(*each.list).items;
  // The reference from emplace_back is used at once, since the next emplace_back may reallocate
  // the vector and move its elements.
  items.emplace_back("a").provides = 2;
  items.emplace_back("b");
  each.prepare_each(ctx);
  EXPECT_EQ(items[0].seen, 2);
  EXPECT_EQ(items[1].seen, std::nullopt);
  // Both walks shared this context, so a length of 0 shows that neither left a value behind.
  EXPECT_EQ(ctx.meta.push_log_len(), 0u);
}

TEST(UiWidgetBox, ABodyCalledDirectlyRunsTheHeldWidgetInsideItsOwnContext) {
  UiContextData ctx(10, 10, 1);
  UiWidgetBox box = UiWidgetBox::make<TestWidget>("held");
  // The box forwards as_any, so this refers to the widget owned by the box and is valid only while
  // the box keeps it.
  TestWidget& held = *box.as_any().downcast<TestWidget>();
  held.provides = 4;
  // The box's prepare runs the held widget's prepare_wrapper, which applies the context first.
  // Forwarding to the held prepare instead would leave `seen` without the 4.
  box.prepare(ctx);
  EXPECT_EQ(held.seen, 4) << "the held widget's prepare ran without the value it provides";
  EXPECT_EQ(ctx.meta.push_log_len(), 0u);
}

TEST(UiWidgetListDeathTest, IndexPastTheEndStopsTheProgram) {
  VecChildren<UiWidgetBox> vec;
  vec.items.push_back(boxed("x"));
  // Index 1 in a list of one is the smallest index that must fail. The statement runs in a child
  // process, so the fatal stop does not end the test run.
  EXPECT_DEATH(vec.get_mut(1), "the len is 1 but the index is 1");
  EXPECT_DEATH(no_children().get_mut(0), "index out of bounds");
}

}  // namespace
}  // namespace kgui
