/*
 * Checks the schema at two levels: what its calls answer, and the exact bytes they leave in the
 * boxes. The fixture lays out a names box and a root box and opens a schema over them, and its
 * helpers run each call in a transaction of its own, so a later step sees what an earlier one
 * committed. Reloading a Node from its box compares the maps in memory with the stored table.
 * Further tests drop transactions, hold locks, damage tables, lock whole box trees, and close and
 * load a database file.
 */
#include "kdb/db_schema/db_schema.h"
#include "kdb/db_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "kdb/db_collections/db_bytes_list/bytes_list_core.h"
#include "kdb/db_collections/testing/collection_test.h"
#include "kdb/testing/temp_dir.h"
#include "klib/testing/manual_waker.h"

namespace kdb {
namespace {

using Bytes = std::vector<uint8_t>;
using Locked = DBContextWriteLocked;

// A database with a schema: a names bytes list and a root Node, each in a box of its own.
class SchemaTest : public testing::CollectionTest {
 protected:
  // Works in two steps joined by the box ids: the first writes both empty structures, the second
  // opens them by id, as a load from disk would. A failed ASSERT here keeps the test body from
  // running, so tests may dereference `schema` unchecked.
  void SetUp() override {
    CollectionTest::SetUp();
    // Laid out straight in storage, as a new database does, then opened in a transaction.
    auto ids = direct([&](DBStorageContext& ctx) -> klib::Future<DBResult<std::pair<uint32_t, uint32_t>>> {
      auto names_box = co_await ctx.create_box_direct(0);
      auto root_box = co_await ctx.create_box_direct(0);
      if (!names_box || !root_box) co_return std::unexpected(DBError(DBErrorKind::LogicErr, "no box"));
      if (auto r = co_await DBSchema::init_storage(ctx, DBBox(*names_box), DBBox(*root_box)); !r) {
        co_return std::unexpected(r.error());
      }
      co_return std::pair{(*(*names_box)->try_lock())->id, (*(*root_box)->try_lock())->id};
    });
    ASSERT_TRUE(ids) << ids.error().message();
    auto opened = transact([&](Locked& ctx) { return DBSchema::open(ctx, ids->first, ids->second); });
    ASSERT_TRUE(opened) << opened.error().message();
    schema.emplace(std::move(*opened));
  }

  const SchemaNode& root() const { return schema->root(); }

  // The Node stored in `box`, loaded afresh.
  DBResult<SchemaNode> reload(const DBBox& box) {
    // Decodes the box into a new Node with an empty path, apart from the one the schema already
    // has in memory. Tests use it to see what was really stored.
    return transact([&](Locked& ctx) { return schema->load_item(ctx, box, DBPath()); });
  }

  // The bool is true when this call made the box and false when the child was already there.
  DBResult<std::pair<DBBox, bool>> box_of(SchemaNode node, uint32_t key) {
    return transact([&](Locked& ctx) { return schema->get_or_create_box(ctx, node, key); });
  }
  DBResult<SchemaNode> create(SchemaNode parent, DBPathItem::Segment segment) {
    return transact([&](Locked& ctx) { return schema->create(ctx, parent, segment); });
  }
  // `skip` leaves off segments at the end of the path: for `a >> 2 >> c`, a skip of 1 answers the
  // Node at `a >> 2`.
  DBResult<SchemaNode> walk(SchemaNode start, DBPath path, uint8_t skip = 0) {
    return transact([&](Locked& ctx) { return schema->get(ctx, start, path, skip); });
  }
  DBResult<bool> contains(SchemaNode node, DBPathItem::Segment segment) {
    return transact([&](Locked& ctx) { return schema->contains(ctx, node, segment); });
  }

  // Runs `f(ctx)` in a transaction that is then dropped without a commit; waits until its abort is done.
  template <class F>
  void dropped(F&& f) {
    // The id is read while the transaction still exists; the transaction itself dies with the
    // coroutine, which is what starts the abort. The id is then all that is left to wait by.
    uint32_t id = testing::run([&]() -> klib::Future<uint32_t> {
      auto txn = co_await db->context();
      {
        auto l = co_await txn.lock();
        co_await f(l);
      }
      co_return txn.id();
    }());
    ASSERT_TRUE(testing::aborted(*db, id));
  }

  // Writes bytes into a box through a committed transaction.
  void put(const DBBox& box, uint64_t pos, Bytes bytes) {
    // The box is grown to `pos + bytes.size()` before the write, so the bytes may reach past its
    // present end.
    auto r = transact([&](Locked& ctx) -> klib::Future<DBResult<void>> {
      if (auto r = co_await box.ensure_len(ctx, pos + bytes.size()); !r)
        co_return std::unexpected(box_error(r.error()));
      co_return from_box(co_await box.write(ctx, pos, bytes));
    });
    ASSERT_TRUE(r) << r.error().message();
  }

  // Dereferences the result of `try_lock` unchecked, so call it only while nobody holds the box's
  // lock. The same goes for `type_of`.
  uint32_t id_of(const DBBox& box) { return (*box.inner()->try_lock())->id; }
  uint16_t type_of(const DBBox& box) { return (*box.inner()->try_lock())->effective_data_type(); }
  // The first 20 bytes of a stored list: element size (4 bytes), element count (8), meta length
  // (4) and the offset of the first element (4).
  MInfo head(const DBBox& box) { return *klib::CSSerialize<MInfo>::read(stored(box, 0, 20).data()); }

  // Appends a row to the names bytes list.
  uint64_t push_name(Bytes name) {
    // Answers the row number, which is the index a named item id carries. The editor is committed
    // inside the transaction, before `transact` commits the transaction itself.
    auto row = transact([&](Locked& ctx) -> klib::Future<DBResult<uint64_t>> {
      auto editor = co_await schema->names().editor(ctx);
      if (!editor) co_return std::unexpected(editor.error());
      auto row = co_await editor->push(ctx, name);
      if (row) (void)co_await editor->commit(ctx);
      co_return row;
    });
    EXPECT_TRUE(row) << row.error().message();
    return *row;
  }

  std::optional<DBSchema> schema;
};

TEST(SchemaItemIdTest, EncodesIndexNameBitAndKind) {
  // The value is index * 4, plus 2 for a name, plus 1 for a Node. So a named Node at 5 is 20 + 2 +
  // 1 = 23, and a numeric Collection at 5 is just 20.
  EXPECT_EQ(SchemaItemId::new_named(5, SchemaItemKind::Node)->value, 23u);
  EXPECT_EQ(SchemaItemId::new_numeric(5, SchemaItemKind::Collection)->value, 20u);
  SchemaItemId top = *SchemaItemId::new_named(kSchemaIndexLimit - 1, SchemaItemKind::Node);
  // Two low bits are taken, which leaves 30 for the index. The highest index, 2^30 - 1, with both
  // bits set fills all 32 bits.
  EXPECT_EQ(top.value, 0xFFFFFFFFu);
  EXPECT_TRUE(top.named());
  EXPECT_EQ(top.index(), kSchemaIndexLimit - 1);
  EXPECT_EQ(top.kind(), SchemaItemKind::Node);
  // One index further would no longer fit in 32 bits, so both constructors must refuse it instead
  // of wrapping round to a small id that belongs to another item.
  for (auto id : {SchemaItemId::new_named(kSchemaIndexLimit, SchemaItemKind::Node),
                  SchemaItemId::new_numeric(kSchemaIndexLimit, SchemaItemKind::Collection)}) {
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().message(), "err msg: DB schema item id overflow");
  }
}

TEST(SchemaItemIdTest, NameAndNumericKeyAreDistinctSegments) {
  SegmentMap<int> map;
  map[DBPathItem::from_str("5")] = 1;
  map[DBPathItem::from_str(5u)] = 2;
  EXPECT_EQ(map.size(), 2u);
  // The map would stay correct with equal hashes, since equality decides. This checks that the
  // hash also takes in whether the segment is a name or a number.
  EXPECT_NE(SegmentHash{}(DBPathItem::from_str("5")), SegmentHash{}(DBPathItem::from_str(5u)));
}

TEST_F(SchemaTest, NewNodeBoxIsAnEmptyListOf22Bytes) {
  // 20 bytes of head and 2 bytes of meta, which hold the widths of an item id and of a box id.
  // With no elements yet, the box ends where the first one would begin.
  EXPECT_EQ(stored_len(root()->box), 22u);
  EXPECT_EQ(head(root()->box), (MInfo{2, 0, 2, 22}));
  EXPECT_EQ(stored(root()->box, 20, 2), (Bytes{1, 1}));
  auto loaded = reload(root()->box);
  ASSERT_TRUE(loaded) << loaded.error().message();
  auto state = (*loaded)->state.try_lock();
  EXPECT_EQ((*state)->table.count, 0u);
  EXPECT_TRUE((*state)->table.children.empty());
  EXPECT_TRUE((*state)->table.box_index.empty());
  EXPECT_TRUE((*state)->loaded.empty());
  state->unlock();

  auto child = create(root(), "c");
  ASSERT_TRUE(child);
  EXPECT_EQ(type_of((*child)->box), uint16_t(DBBoxDataType::SchemaNone));
  // The same layout byte by byte, low byte first in the head: element size 2, count 0 in eight
  // bytes, meta length 2, first element at 22, then the two widths of 1.
  EXPECT_EQ(stored((*child)->box, 0, 22), (Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 22, 0, 0, 0, 1, 1}));
}

TEST_F(SchemaTest, GetOrCreateBoxCreatesOnceThenFinds) {
  auto first = box_of(root(), 1);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_TRUE(first->second);
  EXPECT_EQ(type_of(first->first), uint16_t(DBBoxDataType::SchemaNone));
  auto second = box_of(root(), 1);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_FALSE(second->second);
  EXPECT_EQ(id_of(second->first), id_of(first->first));
  // Compares the handles themselves: the second call must answer the very same box object, not
  // another one with an equal id.
  EXPECT_EQ(second->first.inner(), first->first.inner());
}

TEST_F(SchemaTest, NameAndNumericKeyAreDifferentChildren) {
  auto named = create(root(), "5");
  ASSERT_TRUE(named) << named.error().message();
  auto numbered = box_of(root(), 5);
  ASSERT_TRUE(numbered) << numbered.error().message();
  EXPECT_TRUE(numbered->second);
  EXPECT_NE(id_of((*named)->box), id_of(numbered->first));
  // Stored: the name "5" is names row 0 of a Node (id 3), the key 5 a Collection (id 20).
  auto loaded = reload(root()->box);
  ASSERT_TRUE(loaded) << loaded.error().message();
  auto state = (*loaded)->state.try_lock();
  const auto& children = (*state)->table.children;
  EXPECT_EQ(children.at(DBPathItem::from_str("5")), (SchemaChild{id_of((*named)->box), SchemaItemKind::Node}));
  EXPECT_EQ(children.at(DBPathItem::from_str(5u)), (SchemaChild{id_of(numbered->first), SchemaItemKind::Collection}));
  // Offset 22 is the first byte after head and widths, so this is the item id of the child made
  // first: row 0 * 4 + 2 for a name + 1 for a Node = 3.
  EXPECT_EQ(stored(root()->box, 22, 1), Bytes{3});
}

TEST_F(SchemaTest, ErrorsCarryThePathInTheirText) {
  auto a = create(root(), "a");
  ASSERT_TRUE(a) << a.error().message();
  // Gives `a` one child of each kind, Collection 7 and Node 8, so that the cases below can ask for
  // the wrong kind as well as for a missing child.
  ASSERT_TRUE(box_of(*a, 7));
  ASSERT_TRUE(create(*a, 8u));
  ASSERT_TRUE(create(root(), "knockrow"));

  struct Case {
    const char* what;
    DBResult<SchemaNode> result;
    DBErrorKind kind;
    std::string message;
    std::string path;
  };
  // The calls run in the order written, while the array is being filled. The expected paths start
  // at the root even when the call was given `a` and a bare segment: creating 7 under `a` reports
  // `a >> 7`.
  Case cases[] = {
      {"existing name under the root", create(root(), "knockrow"), DBErrorKind::PathAlreadyExist,
       "Cannot create schema item with exist path: DBPath(knockrow)", "DBPath(knockrow)"},
      {"existing key under a child", create(*a, 7u), DBErrorKind::PathAlreadyExist,
       "Cannot create schema item with exist path: DBPath(a >> 7)", "DBPath(a >> 7)"},
      {"missing segment of a walk", walk(root(), DBPath().push_seg("a").push_seg("b")), DBErrorKind::PathNotFound,
       "DB Path not found.", "DBPath(a >> b)"},
      {"walk over a collection", walk(root(), DBPath().push_seg("a").push_seg(7u)), DBErrorKind::PathTypeNotMatch,
       "DB Path found but type not match.", "DBPath(a >> 7)"},
      {"empty path", walk(root(), DBPath()), DBErrorKind::UnexpectedEmptyPath, "Unexpected empty path as parameter.",
       ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.result);
    EXPECT_EQ(c.result.error().kind(), c.kind);
    EXPECT_EQ(c.result.error().message(), c.message);
    const DBPath* path = c.result.error().path();
    // An error without a path compares as an empty string, which is what the empty-path case
    // expects.
    EXPECT_EQ(path ? fmt::format("{}", *path) : "", c.path);
  }

  // A box search carries the one-segment path.
  auto missing = transact([&](Locked& ctx) { return schema->get_box(ctx, *a, 9); });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), DBErrorKind::PathNotFound);
  EXPECT_EQ(fmt::format("{}", *missing.error().path()), "DBPath(9)");
  // Key 8 exists but is a Node, and a box search wants a Collection, so the answer is a type
  // mismatch and not "not found".
  auto node = transact([&](Locked& ctx) { return schema->get_box(ctx, *a, 8); });
  ASSERT_FALSE(node);
  EXPECT_EQ(node.error().kind(), DBErrorKind::PathTypeNotMatch);
  EXPECT_EQ(fmt::format("{}", *node.error().path()), "DBPath(8)");
  // The reverse case: 7 is a Collection, so `get_or_create` for a Node must fail instead of
  // putting a second child under the same key.
  auto over_collection = transact([&](Locked& ctx) { return schema->get_or_create(ctx, *a, 7); });
  ASSERT_FALSE(over_collection);
  EXPECT_EQ(over_collection.error().kind(), DBErrorKind::PathTypeNotMatch);
}

TEST_F(SchemaTest, WalksAnswerLoadedNodesAndSkipSegments) {
  auto a = create(root(), "a");
  ASSERT_TRUE(a);
  auto b = create(*a, 2u);
  ASSERT_TRUE(b);
  auto c = create(*b, "c");
  ASSERT_TRUE(c);
  DBPath path = DBPath().push_seg("a").push_seg(2u).push_seg("c");
  // Equality of Nodes here means the same object in memory: the walk has to answer the Node that
  // `create` made, not a second copy with a state of its own.
  EXPECT_EQ(walk(root(), path).value(), *c);
  EXPECT_EQ(walk(root(), path, 1).value(), *b);
  // Skipping all three segments answers the starting Node itself. A path that has no segments to
  // begin with is an error instead, as `ErrorsCarryThePathInTheirText` shows.
  EXPECT_EQ(walk(root(), path, 3).value(), root());
  EXPECT_EQ(fmt::format("{}", (*(*c)->state.try_lock())->path), "DBPath(a >> 2 >> c)");
  EXPECT_TRUE(contains(root(), "a").value());
  EXPECT_TRUE(contains(*a, 2u).value());
  EXPECT_FALSE(contains(*a, "2").value());

  auto [again, created] = transact([&](Locked& ctx) { return schema->get_or_create(ctx, *a, 2); }).value();
  EXPECT_FALSE(created);
  EXPECT_EQ(again, *b);

  // A schema loaded afresh from the same boxes loads each Node once on the way down.
  auto fresh_root = reload(root()->box);
  ASSERT_TRUE(fresh_root) << fresh_root.error().message();
  auto fresh_c = walk(*fresh_root, path);
  ASSERT_TRUE(fresh_c) << fresh_c.error().message();
  EXPECT_EQ(id_of((*fresh_c)->box), id_of((*c)->box));
  // Repeating the walk must give the object loaded a moment ago, which shows that a Node stays
  // remembered by its parent once it is loaded.
  EXPECT_EQ(walk(*fresh_root, path).value(), *fresh_c);
}

TEST_F(SchemaTest, BoxIdWidthGrowsAt256AndEarlierElementsAreEncodedAgain) {
  auto node = create(root(), "wide");
  ASSERT_TRUE(node);
  auto first = box_of(*node, 1);
  ASSERT_TRUE(first);
  uint32_t first_id = id_of(first->first);
  // Boxes nobody names, so that the next child's box gets id 256.
  auto filler = transact([&](Locked& ctx) -> klib::Future<DBResult<void>> {
    // Box ids are handed out one after another, so taking all those from `first_id + 1` to 255
    // leaves 256 for the next box. With a `first_id` of 10 that would be 245 boxes.
    for (uint32_t id = first_id + 1; id < 256; ++id) {
      if (auto b = co_await DBContextWrite::create_box(ctx, 1); !b) co_return std::unexpected(b.error());
    }
    co_return DBResult<void>{};
  });
  ASSERT_TRUE(filler) << filler.error().message();
  // Still one byte of item id and one of box id: the fillers belong to no Node, so they have not
  // widened this table.
  EXPECT_EQ(head((*node)->box).elem_size, 2u);
  auto second = box_of(*node, 2);
  ASSERT_TRUE(second);
  ASSERT_EQ(id_of(second->first), 256u);

  // Ids 4 and 8 keep one byte; box ids take two, the first element's included.
  EXPECT_EQ(head((*node)->box), (MInfo{3, 2, 2, 22}));
  // Widths 1 and 2, then two elements of 3 bytes. Unlike the head, the box ids stand high byte
  // first: 0, `first_id` for the first and 1, 0 for 256. Key 1 is stored as 1 * 4 = 4 and key 2 as
  // 8.
  EXPECT_EQ(stored((*node)->box, 20, 8), (Bytes{1, 2, 4, 0, uint8_t(first_id), 8, 1, 0}));
  auto loaded = reload((*node)->box);
  ASSERT_TRUE(loaded) << loaded.error().message();
  auto state = (*loaded)->state.try_lock();
  const auto& children = (*state)->table.children;
  EXPECT_EQ(children.at(DBPathItem::from_str(1u)), (SchemaChild{first_id, SchemaItemKind::Collection}));
  EXPECT_EQ(children.at(DBPathItem::from_str(2u)), (SchemaChild{256, SchemaItemKind::Collection}));
  // `box_index` leads from a box id to the position of its element in the list, not to its key:
  // the child with key 2 is the second element, so its position is 1.
  EXPECT_EQ((*state)->table.box_index.at(256), 1u);
}

TEST_F(SchemaTest, ChildOfADroppedTransactionIsForgottenAndCanBeCreatedAgain) {
  dropped([&](Locked& ctx) -> klib::Future<void> {
    auto made = co_await schema->get_or_create_box(ctx, root(), 3);
    EXPECT_TRUE(made && made->second);
    auto node = co_await schema->create(ctx, root(), "n");
    EXPECT_TRUE(node);
    // The transaction sees what it added.
    EXPECT_TRUE((co_await schema->contains(ctx, root(), 3u)).value());
    EXPECT_TRUE(co_await schema->get(ctx, root(), DBPath().push_seg("n"), 0));
  });
  // `dropped` has waited for the abort, so the children must be gone from the Node's maps in
  // memory too. If one stayed, later calls would answer a box that was never committed.
  EXPECT_FALSE(contains(root(), 3u).value());
  EXPECT_FALSE(contains(root(), "n").value());
  auto walked = walk(root(), DBPath().push_seg("n"));
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error().kind(), DBErrorKind::PathNotFound);

  auto again = box_of(root(), 3);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_TRUE(again->second);
  auto node = create(root(), "n");
  ASSERT_TRUE(node) << node.error().message();
  auto loaded = reload(root()->box);
  ASSERT_TRUE(loaded);
  // Just the two children made after the abort: the dropped attempt must leave no elements of its
  // own in the stored list.
  EXPECT_EQ((*(*loaded)->state.try_lock())->table.count, 2u);
}

TEST_F(SchemaTest, FailedInsertLeavesTheMapsAsStored) {
  // Another transaction holds the root's box: the insert fails and nothing is remembered.
  auto result = testing::run([&]() -> klib::Future<DBResult<void>> {
    auto holder = co_await db->context();
    auto other = co_await db->context();
    {
      auto l = co_await holder.lock();
      // Takes the box itself, not the storage lock, which goes at the end of this block. The box
      // stays held until `holder` commits, so the insert below gets as far as the root's box and
      // is refused there.
      if (auto r = co_await DBContextWrite::lock_box(l, *root()->box.inner()); !r) co_return r;
    }
    DBResult<void> out;
    {
      auto l = co_await other.lock();
      auto made = co_await schema->get_or_create_box(l, root(), 4);
      if (!made) out = std::unexpected(made.error());
    }
    // Frees the root's box for the checks that follow. `other` is never committed; it is dropped
    // as the coroutine ends.
    EXPECT_TRUE(co_await DBContextWrite::commit(std::move(holder)));
    co_return out;
  }());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), DBErrorKind::ResOccupied);
  EXPECT_FALSE(contains(root(), 4u).value());
  // Created, not found: the failed attempt must not have left key 4 behind in memory, or this
  // would answer a child that was never stored.
  EXPECT_TRUE(box_of(root(), 4).value().second);
}

// A node's state is held across waits in which its holder lets the storage lock go (a collection it waits
// for, a B-tree pass). A walk that waited for the node with the storage lock in hand could block that holder
// for ever, so it lets the storage lock go while it waits.
TEST_F(SchemaTest, AWalkWaitsForABusyNodeWithoutTheStorageLock) {
  ASSERT_TRUE(create(root(), "n"));
  // Stands in for another user of the Node: while this guard lives, no walk through the root can
  // get at its children.
  auto held = root()->state.try_lock();
  ASSERT_TRUE(held);
  auto txn = testing::run(db->context());
  auto l = testing::run(txn.lock());
  // Kept as a future instead of being run to its end, so that the test can poll it once by hand
  // and look at the storage lock while it waits. It works on `l`, which therefore has to outlive
  // it.
  auto walk = schema->contains(l, root(), "n");
  klib::testing::ManualWaker waker;
  EXPECT_TRUE(waker.poll(walk).is_pending());
  EXPECT_FALSE(l.guard()) << "a walk waiting for a node lets the storage lock go";
  // Releases the Node's state, so the run below can finish. Without this step it would wait for
  // ever.
  held.reset();
  auto found = testing::run(std::move(walk));
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_TRUE(*found);
  EXPECT_TRUE(l.guard()) << "the walk has the storage lock again once it has the node";
}

TEST_F(SchemaTest, LoadingFailsOnDamagedTables) {
  auto node = create(root(), "x");
  ASSERT_TRUE(node);
  const DBBox& box = (*node)->box;
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 cannot continue one. The id names a Collection:
  // "x" has row 0, so this name gets row 1 and the id 1 * 4 + 2 = 6.
  uint8_t bad_name = uint8_t(push_name({0xC3, 0x28}) * 4 + 2);
  // A list of one element (id, box id 1) behind a head with the given meta length and widths.
  auto table = [](uint8_t meta_len, uint8_t id_width, uint8_t id) {
    // 24 bytes in all: a head with element size 2, count 1 and elements at 22, the two widths,
    // then the element. Each argument changes a single byte, so a case can damage one field and
    // leave the rest valid.
    return Bytes{2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, meta_len, 0, 0, 0, 22, 0, 0, 0, id_width, 1, id, 1};
  };
  struct Case {
    const char* what;
    Bytes stored;
    DBErrorKind kind;
    std::string message;
  };
  // 60 * 4 + 2 = 242 is a name in row 60, which the names list does not have. The other ids of 4
  // mean the numeric key 1, so those cases reach their error without a name. Where the message is
  // empty, just the kind is compared.
  Case cases[] = {
      {"names row missing", table(2, 1, 60 * 4 + 2), DBErrorKind::DBDataErr, "DB data err: schema name not found"},
      {"name not UTF-8", table(2, 1, bad_name), DBErrorKind::Utf8Err, ""},
      {"meta length", table(3, 1, 4), DBErrorKind::DBDataErr, "DB data err: Fixed bytes list meta size not match"},
      {"width above 4", table(2, 5, 4), DBErrorKind::CompactIntErr, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    put(box, 0, c.stored);
    auto loaded = reload(box);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind(), c.kind);
    if (!c.message.empty()) {
      EXPECT_EQ(loaded.error().message(), c.message);
    }
  }
  // The same table with sound values loads, so the failures above come from the damaged field and
  // not from the way the table is built.
  put(box, 0, table(2, 1, 4));
  auto loaded = reload(box);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_TRUE((*(*loaded)->state.try_lock())->table.children.contains(DBPathItem::from_str(1u)));
}

// The boxes a transaction holds after locking the box tree of `box_id`.
class LockTreeTest : public SchemaTest {
 protected:
  DBResult<std::vector<uint32_t>> locked_by_tree(uint32_t box_id) {
    return testing::run([&]() -> klib::Future<DBResult<std::vector<uint32_t>>> {
      auto txn = co_await db->context();
      DBResult<void> r;
      {
        auto l = co_await txn.lock();
        r = co_await DBSchema::lock_box_tree(l, box_id);
      }
      // Copied before the commit, which takes the transaction away. The commit runs even when the
      // locking failed, so no box stays held for the next call.
      std::vector<uint32_t> held(txn.touched().begin(), txn.touched().end());
      EXPECT_TRUE(co_await DBContextWrite::commit(std::move(txn)));
      if (!r) co_return std::unexpected(r.error());
      std::sort(held.begin(), held.end());
      co_return held;
    }());
  }

  // A Collection child of the root whose box is typed `type`, with `other` stored at `pos` when given.
  DBBox typed_box(uint32_t key, DBBoxDataType type, uint64_t pos = 0, std::optional<uint32_t> other = {}) {
    auto box = transact([&](Locked& ctx) -> klib::Future<DBResult<DBBox>> {
      auto made = co_await schema->get_or_create_box(ctx, root(), key);
      if (!made) co_return std::unexpected(made.error());
      // The type is set in the transaction that makes the box, so the two are committed together.
      if (auto r = co_await DBContextWrite::set_box_data_type(ctx, *made->first.inner(), type); !r) {
        co_return std::unexpected(r.error());
      }
      co_return made->first;
    });
    EXPECT_TRUE(box) << box.error().message();
    if (other) {
      // Four bytes, low byte first: a box id of 256 becomes 0, 1, 0, 0.
      Bytes le{uint8_t(*other), uint8_t(*other >> 8), uint8_t(*other >> 16), uint8_t(*other >> 24)};
      // The bytes of a direct-access box live in the file only.
      if (is_direct_access(type)) {
        store(*box, pos, le);
      } else {
        put(*box, pos, le);
      }
    }
    return *box;
  }
};

TEST_F(LockTreeTest, LocksTheBoxesOfEachDataType) {
  DBBox plain = typed_box(1, DBBoxDataType::SchemaNone);
  auto alone = locked_by_tree(id_of(plain));
  ASSERT_TRUE(alone) << alone.error().message();
  EXPECT_EQ(*alone, std::vector<uint32_t>{id_of(plain)});

  DBBox target = typed_box(2, DBBoxDataType::Binary);
  // Each `pos` is the offset at which a box of that type keeps the id of a further box. Locking
  // the tree must read the id there and lock `target` as well.
  for (auto [key, type, pos] : {std::tuple{3u, DBBoxDataType::HashMap, 24u},
                                {4u, DBBoxDataType::FlexLooseList, 24u},
                                {5u, DBBoxDataType::BTreeBidiMap, 52u}}) {
    SCOPED_TRACE(int(type));
    // All three boxes point at the same `target`. That works because `locked_by_tree` ends its
    // transaction before it returns, so `target` is free again for the next round.
    DBBox box = typed_box(key, type, pos, id_of(target));
    std::vector<uint32_t> want{id_of(target), id_of(box)};
    std::sort(want.begin(), want.end());
    auto held = locked_by_tree(id_of(box));
    ASSERT_TRUE(held) << held.error().message();
    EXPECT_EQ(*held, want);
  }

  // A bytes list: its own box, its index list and free-space map, and the free stores of its loose lists.
  auto list_box = transact([&](Locked& ctx) -> klib::Future<DBResult<DBBox>> {
    auto made = co_await schema->get_or_create_box(ctx, root(), 6);
    if (!made) co_return std::unexpected(made.error());
    auto list = co_await BytesListCore::create(ctx, made->first, kSchemaNamesCfg);
    if (!list) co_return std::unexpected(list.error());
    co_return made->first;
  });
  ASSERT_TRUE(list_box) << list_box.error().message();
  uint32_t list_id = id_of(*list_box);
  auto held = locked_by_tree(list_id);
  ASSERT_TRUE(held) << held.error().message();
  // Every box the creation made lies between the list's box and the next one the database hands out.
  uint32_t next = id_of(typed_box(7, DBBoxDataType::SchemaNone));
  std::vector<uint32_t> want;
  for (uint32_t id = list_id; id < next; ++id) want.push_back(id);
  EXPECT_EQ(*held, want);
}

TEST_F(LockTreeTest, RefusesBoxesThatHoldNoCollectionAndHeldBoxes) {
  DBBox none = typed_box(1, DBBoxDataType::None);
  // A box of type `None` is an error in itself, unlike one of type `SchemaNone`, which is locked
  // as a tree of one box.
  auto r = locked_by_tree(id_of(none));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "DB data err: None type box should not exist in schema");

  DBBox plain = typed_box(2, DBBoxDataType::SchemaNone);
  auto conflict = testing::run([&]() -> klib::Future<DBResult<void>> {
    auto holder = co_await db->context();
    auto other = co_await db->context();
    {
      auto l = co_await holder.lock();
      // `holder` keeps the box after its storage lock is gone, since box locks last until the
      // transaction ends. The second attempt must therefore fail at once with `ResOccupied` and
      // not wait.
      if (auto r = co_await DBSchema::lock_box_tree(l, id_of(plain)); !r) co_return r;
    }
    DBResult<void> out;
    {
      auto l = co_await other.lock();
      out = co_await DBSchema::lock_box_tree(l, id_of(plain));
    }
    EXPECT_TRUE(co_await DBContextWrite::commit(std::move(holder)));
    EXPECT_TRUE(co_await DBContextWrite::commit(std::move(other)));
    co_return out;
  }());
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().kind(), DBErrorKind::ResOccupied);
}

// The schema a database opens: items, names and a collection under them are there again after a reload.
TEST(SchemaOfDBTest, ItemsAndNamesSurviveAReload) {
  // Declared first and so destroyed last, after both databases that use the file in it.
  testing::TempDir dir;
  auto path = dir.file("schema.db");
  const Bytes row{'s', 'c', 'e', 'n', 'e', ' ', 'r', 'e', 'c', 'o', 'r', 'd', ' ', 'o', 'n', 'e'};
  {
    auto db = testing::run(DB::create(DBOptions{}, path));
    ASSERT_TRUE(db) << db.error().message();
    // Set by the open that `DB::create` runs through its schema hooks; a null here would make the
    // next line invalid.
    ASSERT_TRUE((*db)->core().schema());
    const DBSchema& schema = (*db)->core().schema()->schema;
    auto made = testing::run([&]() -> klib::Future<DBResult<void>> {
      auto txn = co_await (*db)->context();
      {
        auto l = co_await txn.lock();
        auto node = co_await schema.create(l, schema.root(), "knockrow");
        if (!node) co_return std::unexpected(node.error());
        auto box = co_await schema.get_or_create_box(l, *node, 1);
        if (!box) co_return std::unexpected(box.error());
        // `box->second` decides between the two: true on this first pass, so a list is laid out in
        // the new box. After the reload it is false, and the same call opens what is stored.
        auto list = co_await BytesListCore::open_or_create(l, box->first, box->second, kSchemaNamesCfg);
        if (!list) co_return std::unexpected(list.error());
        auto editor = co_await list->editor(l);
        if (!editor) co_return std::unexpected(editor.error());
        if (auto r = co_await editor->push(l, row); !r) co_return std::unexpected(r.error());
        // The editor's commit comes before the transaction's: it hands the pushed row to the
        // transaction, whose own commit follows once the lock is released.
        if (auto r = co_await editor->commit(l); !r) co_return r;
      }
      co_return co_await DBContextWrite::commit(std::move(txn));
    }());
    ASSERT_TRUE(made) << made.error().message();
    // Runs while the database is still open. The end of this block lets go of it, and the load
    // below starts from the file alone.
    ASSERT_TRUE(testing::run((*db)->flush()));
  }
  auto db = testing::run(DB::load(DBOptions{}, path));
  ASSERT_TRUE(db) << db.error().message();
  const DBSchema& schema = (*db)->core().schema()->schema;
  auto read = testing::run([&]() -> klib::Future<DBResult<Bytes>> {
    auto txn = co_await (*db)->context();
    auto l = co_await txn.lock();
    auto node = co_await schema.get(l, schema.root(), DBPath().push_seg("knockrow"), 0);
    if (!node) co_return std::unexpected(node.error());
    auto box = co_await schema.get_or_create_box(l, *node, 1);
    if (!box) co_return std::unexpected(box.error());
    // False shows that the child's entry under "knockrow" came back from the file; true would mean
    // a new, empty box had just been made in its place.
    EXPECT_FALSE(box->second);
    auto list = co_await BytesListCore::open_or_create(l, box->first, box->second, kSchemaNamesCfg);
    if (!list) co_return std::unexpected(list.error());
    auto editor = co_await list->editor(l);
    if (!editor) co_return std::unexpected(editor.error());
    // Row 0 is the first and sole row pushed before the reload. A missing row is a null value, not
    // an error, and is turned into one below.
    auto got = co_await editor->get(l, 0);
    if (!got) co_return std::unexpected(got.error());
    if (!*got) co_return std::unexpected(DBError(DBErrorKind::ValueNotFound, "row 0"));
    // Copies the bytes into a vector of their own, since the editor, the lock and the transaction
    // all end with this coroutine. Nothing was changed, so the transaction is dropped without a
    // commit.
    co_return Bytes((*got)->begin(), (*got)->end());
  }());
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, row);
}

}  // namespace
}  // namespace kdb
