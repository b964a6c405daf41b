/*
 * Checks the stored form of a thumbnail record against literal documents, in both directions.
 * Writing must give one exact byte sequence, while reading also takes another form of the data,
 * another key order and unknown keys. The remaining tests cover refused documents with their
 * messages, the key lookup and the time stamp of a new record.
 */
#include "games/knockrow/types/thumbnail_record.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "games/knockrow/testing/hex_bytes.h"
#include "games/knockrow/types/scene_id.h"

namespace knockrow {
namespace {

using testing::hex_bytes;
using Bytes = std::vector<uint8_t>;

// The four numbers differ from each other, so two swapped fields would show. The data byte is
// above 0x7F, so it would also show if it were treated as signed.
const ThumbnailRecord kSmall{5, 7, 2, 1, {0xAB}};

TEST(ThumbnailRecord, WritesDataAsAByteString) {
  const Bytes want = hex_bytes(R"(
    50 6F 74 00 A5
    D4 01 "created_at"       40 05
    DE 01 "src_modified_at"  40 07
    CA "width"               40 02
    CC "height"              40 01
    C8 "data"                E1 AB
  )");
  EXPECT_EQ(serialize_thumbnail_record(kSmall), want);
}

// Each document must decode to the same kSmall, so the result does not depend on which form was
// stored.
TEST(ThumbnailRecord, ReadsEitherFormOfData) {
  struct Case {
    const char* name;
    const char* doc;
  };
  const Case cases[] = {
      {"byte string", R"(50 6F 74 00 A5 D4 01 "created_at" 40 05  DE 01 "src_modified_at" 40 07
                         CA "width" 40 02  CC "height" 40 01  C8 "data" E1 AB)"},
      // Rows written with a sequence of one-byte integers and signed timestamps.
      {"sequence of bytes", R"(50 6F 74 00 A5 D4 01 "created_at" 20 05  DE 01 "src_modified_at" 20 07
                               CA "width" 40 02  CC "height" 40 01  C8 "data" 81 40 AB)"},
      {"other order, unknown key", R"(50 6F 74 00 A6 C8 "data" 81 40 AB  CC "height" 40 01
                                      CA "width" 40 02  CA "extra" A1 C1 80
                                      DE 01 "src_modified_at" 40 07  D4 01 "created_at" 40 05)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = deserialize_thumbnail_record(hex_bytes(c.doc));
    ASSERT_TRUE(record.has_value()) << record.error().message();
    EXPECT_EQ(*record, kSmall);
  }

  ThumbnailRecord png = kSmall;
  // 70,000 bytes is more than a 16-bit length can hold (65,535). The last byte differs from the
  // rest, so a shortened or shifted copy does not compare equal.
  png.data.assign(70'000, 0x5A);
  png.data[69'999] = 0x00;
  EXPECT_EQ(deserialize_thumbnail_record(serialize_thumbnail_record(png)), png);
}

// In the second document all five keys are present, so the repeated width is the only reason to
// refuse it and the message must name that field.
TEST(ThumbnailRecord, RejectsMissingRepeatedAndNonByteData) {
  struct Case {
    const char* name;
    const char* doc;
    std::string want;
  };
  const Case cases[] = {
      {"no data", R"(50 6F 74 00 A4 D4 01 "created_at" 40 05  DE 01 "src_modified_at" 40 07
                     CA "width" 40 02  CC "height" 40 01)",
       "missing field `data`"},
      {"width twice", R"(50 6F 74 00 A6 D4 01 "created_at" 40 05  DE 01 "src_modified_at" 40 07
                         CA "width" 40 02  C5 40 03  CC "height" 40 01  C8 "data" E0)",
       "duplicate field `width`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = deserialize_thumbnail_record(hex_bytes(c.doc));
    // Stops the test here if a document was accepted, because error() may be read only on a failed
    // result.
    ASSERT_FALSE(record.has_value());
    EXPECT_EQ(record.error().message(), c.want);
  }
  // A data element that is not a byte value.
  auto wide = deserialize_thumbnail_record(hex_bytes(R"(50 6F 74 00 A5 D4 01 "created_at" 40 05
      DE 01 "src_modified_at" 40 07  CA "width" 40 02  CC "height" 40 01  C8 "data" 81 41 00 01)"));
  EXPECT_FALSE(wide.has_value());
}

TEST(ThumbnailRecord, FieldIds) {
  EXPECT_EQ(thumbnail_record_field_id("created_at"), ThumbnailField::CreatedAt);
  EXPECT_EQ(thumbnail_record_field_id("src_modified_at"), ThumbnailField::SrcModifiedAt);
  EXPECT_EQ(thumbnail_record_field_id("width"), ThumbnailField::Width);
  EXPECT_EQ(thumbnail_record_field_id("height"), ThumbnailField::Height);
  EXPECT_EQ(thumbnail_record_field_id("data"), ThumbnailField::Data);
  // Near misses: another case, a trailing space and a mere prefix of a real key must not match.
  for (const char* other : {"", "Data", "data ", "created"}) {
    EXPECT_EQ(thumbnail_record_field_id(other), ThumbnailField::Ignore) << other;
  }
}

TEST(ThumbnailRecord, NewRecordIsStampedNowAndEmpty) {
  // Two clock readings bracket the stamp. The bounds are inclusive because all three can fall in
  // the same millisecond; the clock must not be set back in between.
  const uint64_t before = unix_millis_now();
  const ThumbnailRecord record = ThumbnailRecord::create();
  EXPECT_GE(record.created_at, before);
  EXPECT_LE(record.created_at, unix_millis_now());
  EXPECT_EQ(record.src_modified_at, 0u);
  EXPECT_EQ(record.width, 0u);
  EXPECT_EQ(record.height, 0u);
  EXPECT_TRUE(record.data.empty());
}

}  // namespace
}  // namespace knockrow
