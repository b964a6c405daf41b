/*
 * Exercises typed rows over a real bytes list and, in one test, the row decoder alone. The fixture
 * makes a fresh list for each test; push_rows commits raw bytes, so rows that are no valid record
 * can be planted, and walk then reads the committed rows back through a typed iterator. Walk sorts
 * what it meets into values and errors, which lets a test check that a bad row is reported without
 * ending the iteration. Edits must be applied in their transaction before walk can see them.
 */
#include "kdb/db_collections/db_bytes_list/serializable_bytes_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kdb/db_collections/db_bytes_list/bytes_list_apply.h"
#include "kdb/db_collections/db_bytes_list/testing/bytes_list_test.h"

namespace kdb {
namespace {

using testing::bytes_cfg;
using Bytes = std::vector<uint8_t>;

// A record long enough to go into a block.
struct Scene {
  uint64_t id = 0;
  std::string name;
  std::vector<float> pos;
  bool operator==(const Scene&) const = default;
};

// The count given to map has to agree with the number of field calls that follow it.
void write_value(klib::ValueWriter& w, const Scene& s) {
  w.map(3);
  w.field("id", s.id);
  w.field("name", s.name);
  w.field("pos", s.pos);
}

// The callback's index is a position in kFields, so the table and the switch must keep the same
// order. `s` is reset first so that an optional field absent from the document ends with its
// default instead of what `s` held before. Of the three fields, id alone is required.
klib::ValueStatus read_value(klib::ValueReader& r, Scene& s) {
  static constexpr klib::FieldSpec kFields[] = {{"id", klib::kRequired}, {"name"}, {"pos"}};
  s = Scene{};
  return klib::read_fields(r, kFields, [&](size_t field, klib::ValueReader& r) -> klib::ValueStatus {
    switch (field) {
      case 0: return r.read(s.id);
      case 1: return r.read(s.name);
      default: return r.read(s.pos);
    }
  });
}

// `at` throws on a missing key and get_to throws on a wrong type. Both exceptions derive from
// nlohmann::json::exception, which decode_json_row turns into an error.
void from_json(const nlohmann::json& j, Scene& s) {
  j.at("id").get_to(s.id);
  j.at("name").get_to(s.name);
  j.at("pos").get_to(s.pos);
}

using Scenes = BytesListSerializableWrapper<Scene>;
using Numbers = BytesListSerializableWrapper<uint64_t>;

// The length comes from the view, so no terminating zero becomes part of the row.
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// What a walk over the rows gave: each row's value or its error.
struct Walked {
  std::map<uint64_t, Scene> values;
  std::vector<DBError> errors;
};

class SerializableBytesListTest : public testing::BytesListTest {
 protected:
  void SetUp() override {
    // The base set-up has to run first, since create_list commits a transaction on the fixture's
    // database.
    BytesListTest::SetUp();
    list.emplace(create_list(bytes_cfg(2048, klib::CompressMethod::Lz4Block)));
  }

  // Pushes raw rows in one committed edit; their row indexes come back.
  std::vector<uint64_t> push_rows(const std::vector<Bytes>& rows) {
    // Declared outside the coroutine, which fills it by reference, so the indexes outlive the
    // transaction. They follow the order of `rows`: the index of rows[i] is out[i].
    std::vector<uint64_t> out;
    auto r = transact([&](DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
      auto ed = co_await list->editor(ctx);
      if (!ed) co_return std::unexpected(ed.error());
      for (const Bytes& row : rows) {
        auto idx = co_await ed->push(ctx, row);
        if (!idx) co_return std::unexpected(idx.error());
        out.push_back(*idx);
      }
      // The editor is moved into apply, so this has to be its last use.
      co_return co_await apply(std::move(*ed), ctx);
    });
    EXPECT_TRUE(r) << r.error().message();
    return out;
  }

  // Reads every committed row through a read context, going on after a row that fails.
  template <class Open>
  Walked walk(Open open) {
    Walked out;
    auto r = reading([&](DBContext& ctx) -> klib::Future<DBResult<void>> {
      auto rows = co_await open(*list, ctx);
      if (!rows) co_return std::unexpected(rows.error());
      // The loop goes on after an error and relies on the iterator having consumed the row that
      // did not decode. If such a row stayed in place, the same error would come back forever.
      for (;;) {
        auto next = co_await rows->next(ctx);
        if (!next) {
          out.errors.push_back(next.error());
          continue;
        }
        if (!*next) break;
        out.values.emplace((*next)->first, (*next)->second);
      }
      // Row errors do not fail the walk. They are in out.errors, and `r` below fails when the
      // iterator could not be opened.
      co_return DBResult<void>{};
    });
    EXPECT_TRUE(r) << r.error().message();
    return out;
  }

  std::optional<BytesListCore> list;
};

// The name alone has 31 characters, so the encoded document is over the 16-byte inline limit and
// goes into a block.
const Scene kLong{7, "a scene with a long enough name", {1.5f, -2.0f, 0.1f}};

// Overwrites rows across the inline and block forms, reads them back through the same editor
// before the edit is applied, then walks the committed result. By length, "x" (1 byte) and "not a
// document" (14 bytes) start inline, while the 40-byte row starts in a block.
TEST_F(SerializableBytesListTest, SetAndGetTypedRows) {
  // Rows to overwrite: one inline, one in a block; an empty row; a row that is no document.
  const auto idx = push_rows({text("x"), Bytes(40, 1), Bytes{}, text("not a document")});

  auto r = transact([&](DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
    auto ed = co_await list->editor(ctx);
    if (!ed) co_return std::unexpected(ed.error());
    auto set = co_await Scenes::set(*ed, idx[0], kLong, ctx);  // inline row -> block
    // An error reads as false here and as true in the check for row 99, so a failed call cannot
    // pass for the expected answer in either place.
    EXPECT_TRUE(set.value_or(false));
    set = co_await Numbers::set(*ed, idx[1], 300, ctx);  // block row -> a 7-byte inline document
    EXPECT_TRUE(set.value_or(false));
    // No row there: nothing is written.
    set = co_await Scenes::set(*ed, 99, kLong, ctx);
    EXPECT_FALSE(set.value_or(true));
    auto missing = co_await Scenes::get(*ed, 99, ctx);
    EXPECT_TRUE(missing && !*missing);

    auto scene = co_await Scenes::get(*ed, idx[0], ctx);
    EXPECT_TRUE(scene && *scene && **scene == kLong);
    auto number = co_await Numbers::get(*ed, idx[1], ctx);
    EXPECT_TRUE(number && *number && **number == 300u);
    auto empty = co_await Scenes::get(*ed, idx[2], ctx);
    EXPECT_TRUE(empty && !*empty);
    // The same two rows give ValueFormatErr through get, but DBDataErr when the walk below reaches
    // them.
    for (uint64_t bad : {idx[1], idx[3]}) {  // a document of another type; not a document
      auto failed = co_await Scenes::get(*ed, bad, ctx);
      EXPECT_FALSE(failed);
      if (!failed) {
        EXPECT_EQ(failed.error().kind(), DBErrorKind::ValueFormatErr);
      }
    }
    // Without this the walk would not see the edits, because it reads through a context of its
    // own.
    co_return co_await apply(std::move(*ed), ctx);
  });
  ASSERT_TRUE(r) << r.error().message();

  // In order: the good row, an error for the number and for the non-document, the empty row skipped.
  Walked walked = walk([](const BytesListCore& l, DBContext& ctx) { return Scenes::iter(l, ctx); });
  EXPECT_EQ(walked.values, (std::map<uint64_t, Scene>{{idx[0], kLong}}));
  ASSERT_EQ(walked.errors.size(), 2u);
  for (const DBError& e : walked.errors) {
    EXPECT_EQ(e.kind(), DBErrorKind::DBDataErr);
    EXPECT_TRUE(e.text().starts_with("Bytes list row decode error : ")) << e.text();
  }
}

// The expected text is built from the decoder's own error, so the test fixes the prefix and that
// the complaint is passed on, not the decoder's wording.
TEST(SerializableRowDecodeTest, DecodeFailuresNameTheDecodersComplaint) {
  Bytes doc = klib::encode_value_document(kLong);
  ASSERT_EQ(decode_value_row<Scene>(doc).value(), kLong);
  Bytes trailing = doc;
  trailing.push_back(0);
  // The empty row fails here although iteration passes over it: the skip is in
  // SerializableRows::next, not in the decoder. The last two cases are a valid document with one
  // byte too many and one byte too few.
  const Bytes cases[] = {{}, {0x50, 0x6F, 0x74, 0x02, 0x40, 0x01}, trailing, Bytes(doc.begin(), doc.end() - 1)};
  for (const Bytes& row : cases) {
    auto decoded = klib::decode_value_document<Scene>(row);
    ASSERT_FALSE(decoded);
    auto r = decode_value_row<Scene>(row);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), DBErrorKind::DBDataErr);
    EXPECT_EQ(r.error().text(), "Bytes list row decode error : " + decoded.error().text);
  }
}

// Six rows give two values, three errors and one skip. Good rows placed after bad and empty ones
// show that iteration carries on past both.
TEST_F(SerializableBytesListTest, JsonRowsInOrder) {
  const auto idx = push_rows({
      text(R"({"id": 1, "name": "first", "pos": [1.5, 2]})"),
      text(R"({"id": 2, "name": )"),                     // cut short
      text(R"({"id": "two", "name": "x", "pos": []})"),  // a field of another type
      Bytes{},                                           // empty: skipped, the rows after it still come
      text(R"({"id": 3, "name": "third and longest of the rows", "pos": []})"), Bytes{0xFF, 0xFE},  // not UTF-8
  });
  Walked walked = walk([](const BytesListCore& l, DBContext& ctx) { return Scenes::iter_json(l, ctx); });
  EXPECT_EQ(walked.values, (std::map<uint64_t, Scene>{{idx[0], Scene{1, "first", {1.5f, 2.0f}}},
                                                      {idx[4], Scene{3, "third and longest of the rows", {}}}}));
  ASSERT_EQ(walked.errors.size(), 3u);
  for (const DBError& e : walked.errors) {
    EXPECT_EQ(e.kind(), DBErrorKind::DBDataErr);
    EXPECT_TRUE(e.text().starts_with("Bytes list get json error : ")) << e.text();
    // Longer than the bare prefix means that the parser's message was appended.
    EXPECT_GT(e.text().size(), std::string_view("Bytes list get json error : ").size());
  }
}

}  // namespace
}  // namespace kdb
