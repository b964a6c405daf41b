/*
 * Pins the compact value encoding from both sides: the exact bytes the writer produces, and what
 * the reader makes of hand-written bytes, including the kind or text of its errors. Small helpers
 * add or strip the document header, so that most tables show only the bytes of a value. Test
 * records supply their own write_value and read_value, which the typed layer finds through their
 * namespace; they are then encoded, decoded, cut short, reordered or altered. A changed golden
 * means that documents already written may no longer read the same.
 */
#include "klib/serialize/value_codec/value_codec.h"

#include <cmath>
#include <limits>
#include <variant>

#include <gtest/gtest.h>

namespace klib {
namespace {

using Bytes = std::vector<uint8_t>;
using ValueErrKind = ValueError::Kind;

// Puts the version 0 header before a hand-written body, for tests that go through
// decode_value_document.
Bytes doc(std::initializer_list<uint8_t> body) {
  Bytes out = {0x50, 0x6F, 0x74, 0x00};
  out.insert(out.end(), body);
  return out;
}

void append(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

// The bytes of the value written by `write`, without the document header.
template <class F>
Bytes body_of(F&& write) {
  ValueWriter w;
  write(w);
  Bytes all = std::move(w).take();
  // The writer emits the four header bytes itself, so they are cut off here.
  return Bytes(all.begin() + 4, all.end());
}

// The thumbnail cache's record, as the game writes it: five keys in order, data as a list of bytes.
struct Thumb {
  uint64_t created_at = 0;
  uint64_t src_modified_at = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> data;
  bool operator==(const Thumb&) const = default;
};

// The count must match the five fields below. Data goes through the vector overload, so it becomes
// a sequence of integers and not a byte string.
void write_value(ValueWriter& w, const Thumb& t) {
  w.map(5);
  w.field("created_at", t.created_at);
  w.field("src_modified_at", t.src_modified_at);
  w.field("width", t.width);
  w.field("height", t.height);
  w.field("data", t.data);
}

ValueStatus read_value(ValueReader& r, Thumb& t) {
  static constexpr FieldSpec kFields[] = {{"created_at", kRequired},
                                          {"src_modified_at", kRequired},
                                          {"width", kRequired},
                                          {"height", kRequired},
                                          {"data", kRequired}};
  return read_fields(r, kFields, [&](size_t field, ValueReader& r) -> ValueStatus {
    switch (field) {
      case 0: return r.read(t.created_at);
      case 1: return r.read(t.src_modified_at);
      case 2: return r.read(t.width);
      case 3: return r.read(t.height);
      default: return r.read(t.data);
    }
  });
}

TEST(ValueCodecTest, ThumbnailRecordGolden) {
  // A5 is a map of 5 entries. D4 01 starts a new symbol: its argument is twice the length, 2 x 10
  // = 20, stored as 4 in the low four bits of the first byte and 1 x 16 in the next byte. Shorter
  // names fit in one byte, such as CA for the 5 letters of "width".
  Bytes expected = {0x50, 0x6F, 0x74, 0x00, 0xA5, 0xD4, 0x01};
  append(expected, "created_at");
  expected.insert(expected.end(), {0x40, 0x05, 0xDE, 0x01});
  append(expected, "src_modified_at");
  expected.insert(expected.end(), {0x40, 0x07, 0xCA});
  append(expected, "width");
  expected.insert(expected.end(), {0x40, 0x02, 0xCC});
  append(expected, "height");
  expected.insert(expected.end(), {0x40, 0x01, 0xC8});
  append(expected, "data");
  expected.insert(expected.end(), {0x81, 0x40, 0xAB});

  Thumb t{5, 7, 2, 1, {171}};
  EXPECT_EQ(encode_value_document(t), expected);
  EXPECT_EQ(decode_value_document<Thumb>(expected), t);
}

TEST(ValueCodecTest, AtomGoldens) {
  struct Case {
    const char* what;
    Bytes bytes;
    Bytes expected;
  };
  // These wrappers give the body bytes of a single atom. The parameter types matter: u and i
  // select the unsigned and signed atoms, whose first bytes differ (40 and 20 for one byte).
  auto u = [](uint64_t v) { return body_of([&](ValueWriter& w) { w.u64(v); }); };
  auto i = [](int64_t v) { return body_of([&](ValueWriter& w) { w.i64(v); }); };
  auto f = [](float v) { return body_of([&](ValueWriter& w) { w.f32(v); }); };
  // The low four bits of a number's first byte hold its byte count less one. Integers use 1, 2, 3,
  // 4, 6 or 8 bytes: 2^32 needs five and takes six (45), 2^48 needs seven and takes eight (47).
  // Floats shrink to binary16 if that is exact, so 1.0 takes two bytes; 0.1 and 65520 stay
  // binary32, and so does NaN.
  const Case cases[] = {
      {"u 0", u(0), {0x40, 0x00}},
      {"u 255", u(255), {0x40, 0xFF}},
      {"u 256", u(256), {0x41, 0x00, 0x01}},
      {"u 65536", u(65536), {0x42, 0x00, 0x00, 0x01}},
      {"u 2^24", u(1 << 24), {0x43, 0x00, 0x00, 0x00, 0x01}},
      {"u 2^32", u(uint64_t{1} << 32), {0x45, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}},
      {"u 2^48", u(uint64_t{1} << 48), {0x47, 0, 0, 0, 0, 0, 0, 0x01, 0x00}},
      {"i -1", i(-1), {0x20, 0xFF}},
      {"i 127", i(127), {0x20, 0x7F}},
      {"i 128", i(128), {0x21, 0x80, 0x00}},
      {"i -129", i(-129), {0x21, 0x7F, 0xFF}},
      {"i -2^31", i(-(int64_t{1} << 31)), {0x23, 0x00, 0x00, 0x00, 0x80}},
      {"i 2^31", i(int64_t{1} << 31), {0x25, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00}},
      {"f 1.0", f(1.0f), {0x61, 0x00, 0x3C}},
      {"f 0.5", f(0.5f), {0x61, 0x00, 0x38}},
      {"f -2.0", f(-2.0f), {0x61, 0x00, 0xC0}},
      {"f -0.0", f(-0.0f), {0x61, 0x00, 0x80}},
      {"f inf", f(std::numeric_limits<float>::infinity()), {0x61, 0x00, 0x7C}},
      {"f 0.1", f(0.1f), {0x63, 0xCD, 0xCC, 0xCC, 0x3D}},
      {"f 65520", f(65520.0f), {0x63, 0x00, 0xF0, 0x7F, 0x47}},
      {"f NaN", f(std::numeric_limits<float>::quiet_NaN()), {0x63, 0x00, 0x00, 0xC0, 0x7F}},
      {"specials",
       body_of([](ValueWriter& w) {
         w.none();
         w.unit();
         w.boolean(false);
         w.boolean(true);
       }),
       {0x00, 0x01, 0x02, 0x03}},
      {"map 21", body_of([](ValueWriter& w) { w.map(21); }), {0xB5, 0x01}},
      {"vec2",
       body_of([](ValueWriter& w) {
         w.write(std::array<float, 2>{1.0f, 0.5f});
       }),
       {0x82, 0x61, 0x00, 0x3C, 0x61, 0x00, 0x38}},
      {"text", body_of([](ValueWriter& w) { w.text("ab"); }), {0xE2, 'a', 'b'}},
      {"literal", body_of([](ValueWriter& w) { w.write("ab"); }), {0xE2, 'a', 'b'}},
      {"16 bytes",
       body_of([](ValueWriter& w) { w.bytes(Bytes(16, 7)); }),
       {0xF0, 0x01, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}},
      {"optional",
       body_of([](ValueWriter& w) {
         // An empty optional is written as none, a filled one as the bare value with no wrapper
         // around it.
         w.write(std::optional<float>{});
         w.write(std::optional<float>{2.0f});
       }),
       {0x00, 0x61, 0x00, 0x40}},
      {"names repeat as references",
       body_of([](ValueWriter& w) {
         // Only the bytes matter here, since keys without values make no valid map. "a" becomes
         // symbol 0 and "bc" symbol 1; a repeat is written as 2 x id + 1, giving C1 and C3. The
         // variant shares the same table, so its name is C1 as well.
         w.map(3);
         w.key("a");
         w.key("bc");
         // A separate string object with the same text must still give the reference, so names are
         // matched by content and not by address.
         w.key(std::string("a"));
         w.key("bc");
         w.variant("a");
         w.unit();
       }),
       {0xA3, 0xC2, 'a', 0xC4, 'b', 'c', 0xC1, 0xC3, 0x04, 0xC1, 0x01}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.bytes, c.expected) << c.what;
}

TEST(ValueCodecTest, AtomHeaderLengths) {
  struct Case {
    uint64_t arg;
    size_t len;
  };
  // The first byte holds 4 bits of the argument and the following ones 7 bits, so lengths step at
  // 2^4, 2^11, 2^18 and so on up to 2^60, where the tenth byte is needed.
  const Case cases[] = {{0, 1},
                        {15, 1},
                        {16, 2},
                        {(1u << 11) - 1, 2},
                        {1u << 11, 3},
                        {(1u << 18) - 1, 3},
                        {1u << 18, 4},
                        {uint64_t{1} << 25, 5},
                        {(uint64_t{1} << 32) - 1, 5},
                        {uint64_t{1} << 32, 6},
                        {uint64_t{1} << 39, 7},
                        {uint64_t{1} << 46, 8},
                        {uint64_t{1} << 53, 9},
                        {(uint64_t{1} << 60) - 1, 9},
                        {uint64_t{1} << 60, 10},
                        {~uint64_t{0}, 10}};
  for (const auto& c : cases) {
    // A symbol reference is a bare header whose argument is 2 x id + 1: read it back through the error that
    // names the id.
    Bytes body = body_of([&](ValueWriter& w) { w.seq(c.arg); });
    EXPECT_EQ(body.size(), c.len) << c.arg;
    // With an even argument the altered header below would announce a new symbol of c.arg / 2
    // bytes instead of a reference.
    if (c.arg % 2 == 0) continue;
    // Swaps the sequence type in the top three bits for the symbol type and keeps the low five,
    // which belong to the argument. For 15 the reader then reports symbol 7.
    body[0] = static_cast<uint8_t>(0xC0 | (body[0] & 0x1F));
    ValueReader r(body);
    auto t = r.read_text();
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error().text, "unknown symbol " + std::to_string(c.arg / 2)) << c.arg;
    // The failed read must still have consumed the whole header.
    EXPECT_TRUE(r.at_end());
  }
  // A reader takes at most nine bytes after the first, whatever the ninth's bit 7.
  Bytes long_header = {0xD1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x40, 0x09};
  ValueReader r(long_header);
  EXPECT_EQ(r.read_text().error().kind, ValueErrKind::UnknownSymbol);
  // Getting 9 shows that the header ended right before 40 09, and that the reader can go on after
  // the unknown symbol.
  EXPECT_EQ(r.read_uint<uint8_t>(), 9);
}

TEST(ValueCodecTest, DocumentHeaderAndTrailingBytes) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::optional<ValueErrKind> err;
  };
  // An empty err means that the document must decode to 1. The header check pads short input with
  // zeros, so "magic only" fails because the bits of the third byte are missing.
  const Case cases[] = {
      {"version 0", {0x50, 0x6F, 0x74, 0x00, 0x40, 0x01}, {}},
      {"version 1", {0x50, 0x6F, 0x74, 0x01, 0x40, 0x01}, {}},
      {"version 2", {0x50, 0x6F, 0x74, 0x02, 0x40, 0x01}, ValueErrKind::BadHeader},
      {"wrong magic", {0x50, 0x6F, 0x64, 0x00, 0x40, 0x01}, ValueErrKind::BadHeader},
      {"empty", {}, ValueErrKind::BadHeader},
      {"magic only", {0x50, 0x6F}, ValueErrKind::BadHeader},
      {"no value", {0x50, 0x6F, 0x74, 0x00}, ValueErrKind::UnexpectedEnd},
      {"trailing byte", {0x50, 0x6F, 0x74, 0x00, 0x40, 0x01, 0x00}, ValueErrKind::TrailingBytes},
  };
  for (const auto& c : cases) {
    auto v = decode_value_document<uint32_t>(c.bytes);
    if (!c.err) {
      EXPECT_EQ(v, 1u) << c.what;
    } else {
      ASSERT_FALSE(v.has_value()) << c.what;
      EXPECT_EQ(v.error().kind, *c.err) << c.what;
    }
  }
}

// A value read as T from a document body: the value, or the error's kind.
template <class T>
std::variant<T, ValueErrKind> read_as(const Bytes& body) {
  ValueReader r(body);
  T v{};
  auto s = r.read(v);
  if (!s) return s.error().kind;
  // Checked only on success, as a failed read may stop in the middle of the input.
  EXPECT_TRUE(r.at_end());
  return v;
}

TEST(ValueCodecTest, IntegerConversions) {
  using U8 = std::variant<uint8_t, ValueErrKind>;
  using U32 = std::variant<uint32_t, ValueErrKind>;
  using U64 = std::variant<uint64_t, ValueErrKind>;
  using I32 = std::variant<int32_t, ValueErrKind>;
  // The stored width decides along with the value: an atom wider than the target type is refused
  // even if its number would fit. Signed and unsigned atoms are interchangeable as long as the
  // number is in range.
  EXPECT_EQ(read_as<uint8_t>({0x40, 0x05}), U8(uint8_t{5}));
  EXPECT_EQ(read_as<uint8_t>({0x41, 0x05, 0x00}), U8(ValueErrKind::LossyCast));  // wider atom, although 5 fits
  EXPECT_EQ(read_as<uint8_t>({0x41, 0x2C, 0x01}), U8(ValueErrKind::LossyCast));
  EXPECT_EQ(read_as<uint8_t>({0x20, 0x05}), U8(uint8_t{5}));
  EXPECT_EQ(read_as<uint8_t>({0x20, 0xFB}), U8(ValueErrKind::LossyCast));  // -5
  EXPECT_EQ(read_as<uint8_t>({0x00}), U8(uint8_t{0}));                     // none
  EXPECT_EQ(read_as<uint8_t>({0x01}), U8(uint8_t{0}));                     // unit
  EXPECT_EQ(read_as<uint8_t>({0x03}), U8(ValueErrKind::Mismatch));
  EXPECT_EQ(read_as<uint8_t>({0x61, 0x00, 0x3C}), U8(ValueErrKind::Mismatch));
  EXPECT_EQ(read_as<uint32_t>({0x42, 0x01, 0x02, 0x03}), U32(0x030201u));  // 3 bytes count as 32-bit
  EXPECT_EQ(read_as<uint32_t>({0x43, 0xFF, 0xFF, 0xFF, 0xFF}), U32(0xFFFFFFFFu));
  EXPECT_EQ(read_as<uint32_t>({0x45, 0x01, 0, 0, 0, 0, 0}), U32(ValueErrKind::LossyCast));  // 6 bytes count as 64-bit
  EXPECT_EQ(read_as<uint64_t>({0x45, 0x01, 0, 0, 0, 0, 0x01}), U64((uint64_t{1} << 40) + 1));
  EXPECT_EQ(read_as<uint64_t>({0x47, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), U64(~uint64_t{0}));
  // 4F announces 16 bytes. The value is zero, yet the read fails, again because of the width.
  Bytes sixteen = {0x4F};
  sixteen.resize(17, 0);
  EXPECT_EQ(read_as<uint64_t>(sixteen), U64(ValueErrKind::LossyCast));
  EXPECT_EQ(read_as<int32_t>({0x23, 0x00, 0x00, 0x00, 0x80}), I32(std::numeric_limits<int32_t>::min()));
  EXPECT_EQ(read_as<int32_t>({0x42, 0xFF, 0xFF, 0xFF}), I32(0xFFFFFF));
  EXPECT_EQ(read_as<int32_t>({0x43, 0xFF, 0xFF, 0xFF, 0x7F}), I32(0x7FFFFFFF));
  // The unsigned value 2^31 is one more than int32_t can hold; the line above reads the largest
  // that fits.
  EXPECT_EQ(read_as<int32_t>({0x43, 0x00, 0x00, 0x00, 0x80}), I32(ValueErrKind::LossyCast));
  // 44 would mean five bytes. The count itself is refused, and this is reported even though no
  // data follows.
  EXPECT_EQ(read_as<uint8_t>({0x44}), U8(ValueErrKind::UnsupportedByteCount));
  EXPECT_EQ(read_as<uint8_t>({0x07}), U8(ValueErrKind::UnknownSpecial));
  EXPECT_EQ(read_as<uint8_t>({0x41, 0x01}), U8(ValueErrKind::UnexpectedEnd));
}

TEST(ValueCodecTest, FloatConversions) {
  using F = std::variant<float, ValueErrKind>;
  // Integers are accepted up to 2^24 - 1 and down to -2^24. 2^24 itself would be exact in binary32
  // but is outside that range.
  EXPECT_EQ(read_as<float>({0x40, 0x03}), F(3.0f));  // a float field stored as the integer 3
  EXPECT_EQ(read_as<float>({0x21, 0x00, 0x80}), F(-32768.0f));
  EXPECT_EQ(read_as<float>({0x42, 0xFF, 0xFF, 0xFF}), F(16777215.0f));
  EXPECT_EQ(read_as<float>({0x43, 0x00, 0x00, 0x00, 0x01}), F(ValueErrKind::LossyCast));  // 2^24
  EXPECT_EQ(read_as<float>({0x23, 0x00, 0x00, 0x00, 0xFF}), F(-16777216.0f));             // -2^24
  EXPECT_EQ(read_as<float>({0x23, 0xFF, 0xFF, 0xFF, 0xFE}), F(ValueErrKind::LossyCast));  // -2^24 - 1
  // The number is just 1, but a six-byte integer is too wide for a float.
  EXPECT_EQ(read_as<float>({0x45, 0x01, 0, 0, 0, 0, 0}), F(ValueErrKind::LossyCast));
  EXPECT_EQ(read_as<float>({0x61, 0x00, 0x38}), F(0.5f));
  EXPECT_EQ(read_as<float>({0x63, 0xCD, 0xCC, 0xCC, 0x3D}), F(0.1f));
  EXPECT_EQ(read_as<float>({0x67, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}), F(1.5f));  // binary64 1.5 is exact
  EXPECT_EQ(read_as<float>({0x67, 0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F}), F(ValueErrKind::LossyCast));  // 0.1
  EXPECT_EQ(read_as<float>({0x67, 0, 0, 0, 0, 0, 0, 0xF8, 0x7F}), F(ValueErrKind::LossyCast));                    // NaN
  EXPECT_EQ(read_as<float>({0x00}), F(0.0f));
  EXPECT_EQ(read_as<float>({0x60, 0x00}), F(ValueErrKind::UnsupportedByteCount));
  EXPECT_EQ(read_as<float>({0xE1, 'a'}), F(ValueErrKind::Mismatch));
  // NaN compares unequal to itself, so it can't go through EXPECT_EQ as the values above do.
  auto nan = read_as<float>({0x63, 0x00, 0x00, 0xC0, 0x7F});
  ASSERT_TRUE(std::holds_alternative<float>(nan));
  EXPECT_TRUE(std::isnan(std::get<float>(nan)));
}

TEST(ValueCodecTest, TextsSymbolsAndBytes) {
  using S = std::variant<std::string, ValueErrKind>;
  using B = std::variant<std::vector<uint8_t>, ValueErrKind>;
  // A text may be stored as a plain text (E2) or as a new symbol (C4, twice the length); both read
  // as the same string, and both are checked for valid UTF-8 below.
  EXPECT_EQ(read_as<std::string>({0xE2, 'h', 'i'}), S("hi"));
  EXPECT_EQ(read_as<std::string>({0xC4, 'h', 'i'}), S("hi"));
  EXPECT_EQ(read_as<std::string>({0xE1, 0xFF}), S(ValueErrKind::InvalidUtf8));
  EXPECT_EQ(read_as<std::string>({0xE3, 0xED, 0xA0, 0x80}), S(ValueErrKind::InvalidUtf8));  // a surrogate
  EXPECT_EQ(read_as<std::string>({0xC2, 0xC0}), S(ValueErrKind::InvalidUtf8));
  // C1 refers to symbol 0, which nothing has defined yet.
  EXPECT_EQ(read_as<std::string>({0xC1}), S(ValueErrKind::UnknownSymbol));
  EXPECT_EQ(read_as<std::string>({0xE5, 'a'}), S(ValueErrKind::UnexpectedEnd));
  EXPECT_EQ(read_as<std::string>({0x40, 0x01}), S(ValueErrKind::Mismatch));
  // A byte vector reads from a byte string or from a sequence of integers. In the sequence each
  // element must be a one-byte integer, so the two-byte 256 below fails.
  EXPECT_EQ(read_as<std::vector<uint8_t>>({0xE2, 1, 2}), B(Bytes{1, 2}));
  EXPECT_EQ(read_as<std::vector<uint8_t>>({0x82, 0x40, 1, 0x40, 2}), B(Bytes{1, 2}));
  EXPECT_EQ(read_as<std::vector<uint8_t>>({0x81, 0x41, 0, 1}), B(ValueErrKind::LossyCast));
  EXPECT_EQ(read_as<std::vector<uint8_t>>({0x00}), B(Bytes{}));

  // A sequence header announcing a billion elements fails once the input runs out.
  Bytes billion = body_of([](ValueWriter& w) { w.seq(1'000'000'000); });
  // Two elements follow the huge count. The vector reader caps what it reserves at kMaxReserve, so
  // the count alone does not cause a huge allocation.
  billion.insert(billion.end(), {0x40, 1, 0x40, 2});
  EXPECT_EQ(read_as<std::vector<uint32_t>>(billion),
            (std::variant<std::vector<uint32_t>, ValueErrKind>(ValueErrKind::UnexpectedEnd)));
  // Byte vectors go through read_bytes and not the general element loop, so that path needs its
  // own check.
  EXPECT_EQ(read_as<std::vector<uint8_t>>(billion), B(ValueErrKind::UnexpectedEnd));
}

TEST(ValueCodecTest, CutDocumentsFailWithUnexpectedEnd) {
  // The numbers are chosen to take 1, 6, 2 and 3 bytes, so that cuts also fall inside a number and
  // not just between entries.
  Thumb t{1, uint64_t{1} << 40, 300, 70000, {1, 2, 3}};
  Bytes full = encode_value_document(t);
  // Starts behind the header, because a cut within its first two bytes fails as BadHeader instead.
  for (size_t n = 4; n < full.size(); ++n) {
    auto v = decode_value_document<Thumb>(std::span(full).first(n));
    ASSERT_FALSE(v.has_value()) << n;
    EXPECT_EQ(v.error().kind, ValueErrKind::UnexpectedEnd) << n;
  }
}

// A small record with the shapes the game uses: nested records, optional values, lists, a variant.
struct Target {
  // A tagged value: n belongs to kTile and kBall, track and index to kTrackTile. Equality compares
  // all four members, so the ones a kind does not use must keep their defaults for a round trip to
  // compare equal.
  enum Kind { kTile, kTrackTile, kBall } kind = kTile;
  uint32_t n = 0;
  uint32_t track = 0;
  uint64_t index = 0;
  bool operator==(const Target&) const = default;
};

struct Mark {
  Target target;
  bool forward = false;
  std::optional<float> speed;
  bool operator==(const Mark&) const = default;
};

struct Scene {
  std::string name;
  std::array<float, 3> gravity = {0.0f, -9.81f, 0.0f};
  float radius = 0.025f;
  std::vector<Mark> marks;
  bool operator==(const Scene&) const = default;
};

void write_value(ValueWriter& w, const Target& t) {
  // Indexed by kind, so the order must follow the enum.
  static constexpr std::string_view kNames[] = {"Tile", "TrackTile", "Ball"};
  w.variant(kNames[t.kind]);
  // The payload follows the variant's name directly: a bare integer for Tile and Ball, a map of
  // two entries for TrackTile.
  if (t.kind != Target::kTrackTile) {
    w.u64(t.n);
    return;
  }
  w.map(2);
  w.field("track", t.track);
  w.field("index", t.index);
}

// Sets only the members of the kind it reads and leaves the others as they were. Mark's reader
// resets its target first, and the vector reader starts each element from a fresh value.
ValueStatus read_value(ValueReader& r, Target& t) {
  auto name = r.read_variant_name();
  if (!name) return std::unexpected(name.error());
  if (*name == "Tile" || *name == "Ball") {
    t.kind = *name == "Tile" ? Target::kTile : Target::kBall;
    return r.read(t.n);
  }
  if (*name != "TrackTile") {
    return std::unexpected(ValueError::unknown_variant(*name, {"Tile", "TrackTile", "Ball"}));
  }
  t.kind = Target::kTrackTile;
  static constexpr FieldSpec kFields[] = {{"track", kRequired}, {"index", kRequired}};
  return read_fields(r, kFields, [&](size_t f, ValueReader& r) { return f == 0 ? r.read(t.track) : r.read(t.index); });
}

// Speed is written even when empty, as none, so the count stays at 3. The reader also accepts a
// map without that key.
void write_value(ValueWriter& w, const Mark& m) {
  w.map(3);
  w.field("target", m.target);
  w.field("forward", m.forward);
  w.field("speed", m.speed);
}

ValueStatus read_value(ValueReader& r, Mark& m) {
  static constexpr FieldSpec kFields[] = {{"target", kRequired}, {"forward", kRequired}, {"speed"}};
  m = Mark{};
  return read_fields(r, kFields, [&](size_t f, ValueReader& r) -> ValueStatus {
    switch (f) {
      case 0: return r.read(m.target);
      case 1: return r.read(m.forward);
      default: return r.read(m.speed);
    }
  });
}

void write_value(ValueWriter& w, const Scene& s) {
  w.map(4);
  w.field("name", s.name);
  w.field("gravity", s.gravity);
  w.field("radius", s.radius);
  w.field("marks", s.marks);
}

ValueStatus read_value(ValueReader& r, Scene& s) {
  static constexpr FieldSpec kFields[] = {{"name", kRequired}, {"gravity", kRequired}, {"radius"}, {"marks"}};
  // Supplies radius and marks when their keys are missing; the reordered document below depends on
  // it.
  s = Scene{};
  return read_fields(r, kFields, [&](size_t f, ValueReader& r) -> ValueStatus {
    switch (f) {
      case 0: return r.read(s.name);
      case 1: return r.read(s.gravity);
      case 2: return r.read(s.radius);
      default: return r.read(s.marks);
    }
  });
}

Scene sample_scene() {
  Scene s;
  s.name = "spiral";
  s.gravity = {0.0f, -9.81f, 0.5f};
  s.radius = 0.03f;
  // One mark per variant, with an empty speed, one that needs binary32 (0.55) and one that fits
  // binary16 (1.0).
  s.marks = {
      {{Target::kTile, 3}, true, {}}, {{Target::kTrackTile, 0, 2, 5}, false, 0.55f}, {{Target::kBall, 1}, true, 1.0f}};
  return s;
}

// Gives "ok" for a document that decodes and the error's text otherwise, so that one string
// comparison covers both outcomes.
std::string error_text(const Bytes& bytes) {
  auto v = decode_value_document<Scene>(bytes);
  return v ? "ok" : v.error().text;
}

TEST(ValueCodecTest, RecordsRoundTrip) {
  Scene s = sample_scene();
  Bytes bytes = encode_value_document(s);
  EXPECT_EQ(decode_value_document<Scene>(bytes), s);
  // Keys repeated across records are references after their first occurrence.
  size_t target_names = 0;
  // Slides a six-byte window over the document. Three marks use the key, but its letters may
  // appear only once.
  for (size_t i = 0; i + 6 <= bytes.size(); ++i)
    target_names += std::string_view(reinterpret_cast<char*>(&bytes[i]), 6) == "target";
  EXPECT_EQ(target_names, 1u);
}

TEST(ValueCodecTest, RecordKeysMissingDuplicateUnknownAndReordered) {
  // Keys may come in any order; unknown keys are skipped whatever their value; defaults fill the rest.
  Bytes reordered =
      doc({0xA4, 0xCE, 'g', 'r', 'a',  'v',  'i',  't',  'y',  0x83, 0x40, 1,    0x40, 2,    0x40, 3,    0xCA, 'c',
           'o',  'l',  'o', 'r', 0x82, 0xA1, 0xC2, 'x',  0x04, 0xC2, 'v',  0x82, 0x00, 0x01, 0x40, 0x09,  //
           0xC8, 'n',  'a', 'm', 'e',  0xE1, 'q',  0xE5, 'e',  'x',  't',  'r',  'a',  0x05, 0xC5, 0x40, 0x01, 0x06});
  // The skipped "color" holds a map, a variant and a sequence, and defines symbol 2, "x". The open
  // map under "extra" then uses C5 (2 x 2 + 1) to refer to it, so skipping must keep the symbol
  // table up to date. Gravity is given as integers, which the float reader converts.
  auto s = decode_value_document<Scene>(reordered);
  ASSERT_TRUE(s.has_value()) << s.error().text;
  EXPECT_EQ(s->name, "q");
  EXPECT_EQ(s->gravity, (std::array<float, 3>{1, 2, 3}));
  EXPECT_EQ(s->radius, 0.025f);
  EXPECT_TRUE(s->marks.empty());

  // The first missing required field in the order of kFields is named, so an empty map reports
  // name and not gravity.
  EXPECT_EQ(error_text(doc({0xA0})), "missing field `name`");
  EXPECT_EQ(error_text(doc({0x00})), "missing field `name`");  // none or unit is a map without entries
  EXPECT_EQ(error_text(doc({0x01})), "missing field `name`");
  EXPECT_EQ(error_text(doc({0xA1, 0xC8, 'n', 'a', 'm', 'e', 0xE0})), "missing field `gravity`");
  // The second key is C1, a reference to symbol 0, so duplicates are found by the resolved name
  // and not by how it was stored.
  EXPECT_EQ(error_text(doc({0xA2, 0xC8, 'n', 'a', 'm', 'e', 0xE0, 0xC1, 0xE0})), "duplicate field `name`");
  EXPECT_EQ(error_text(doc({0x40, 0x01})), "expected map, got unsigned integer");
  EXPECT_EQ(error_text(doc({0x04, 0xC2, 'x', 0x00})), "expected map, got named value");
  // Keys written as byte strings, in an open map.
  EXPECT_EQ(error_text(doc({0x05, 0xE4, 'n', 'a', 'm', 'e',  0xE0, 0xE7, 'g',  'r',
                            'a',  'v',  'i', 't', 'y', 0x83, 0x00, 0x00, 0x00, 0x06})),
            "ok");
  // The open map has no closing 06. Running out of input is reported before the check for missing
  // fields gets its turn.
  EXPECT_EQ(error_text(doc({0x05, 0xE4, 'n', 'a', 'm', 'e', 0xE0})), "unexpected end of input");
}

TEST(ValueCodecTest, VariantsAndNestedErrors) {
  Scene s = sample_scene();
  Bytes bytes = encode_value_document(s);
  // Rename the variant "Ball" (written once, as a new symbol) to "Line".
  for (size_t i = 0; i + 4 <= bytes.size(); ++i) {
    // The new name has the same length, so the symbol header before it stays valid and nothing
    // after it moves.
    if (std::string_view(reinterpret_cast<char*>(&bytes[i]), 4) == "Ball") std::copy_n("Line", 4, &bytes[i]);
  }
  // The error arises in Target and passes through Mark, the vector and Scene with its text
  // unchanged.
  EXPECT_EQ(error_text(bytes), "unknown variant `Line`, expected one of `Tile`, `TrackTile`, `Ball`");

  Mark m;
  ValueWriter w;
  // Two entries, as speed is left out.
  w.map(2);
  w.field("target", Target{Target::kTrackTile, 0, 2, 5});
  w.field("forward", true);
  EXPECT_EQ(decode_value_document<Mark>(std::move(w).take())->target, (Target{Target::kTrackTile, 0, 2, 5}));
  // The variant "Tile" with 7 reads fine; the failure comes from forward, since a boolean does not
  // accept the integer 1.
  EXPECT_EQ(decode_value_document<Mark>(doc({0xA2, 0xCC, 't',  'a',  'r', 'g', 'e', 't', 0x04, 0xC8, 'T', 'i',  'l',
                                             'e',  0x40, 0x07, 0xCE, 'f', 'o', 'r', 'w', 'a',  'r',  'd', 0x40, 0x01}))
                .error()
                .text,
            "expected boolean, got unsigned integer");
}

TEST(ValueCodecTest, SkippingKeepsSymbolsDefinedInsideSkippedValues) {
  // An unknown entry whose value defines the symbol "name"; the known key is then a reference to it.
  Bytes bytes = doc({0xA3, 0xC4, 'u', 'k', 0xA1, 0xC8, 'n', 'a', 'm',  'e',  0x40, 0x00,  //
                     0xC3, 0xE2, 'h', 'i',                                                // name: "hi"
                     0xCE, 'g',  'r', 'a', 'v',  'i',  't', 'y', 0x83, 0x00, 0x00, 0x00});
  // "uk" is symbol 0 and the skipped map defines "name" as symbol 1, so C3 (2 x 1 + 1) resolves to
  // name only if skipping recorded it.
  auto s = decode_value_document<Scene>(bytes);
  ASSERT_TRUE(s.has_value()) << s.error().text;
  EXPECT_EQ(s->name, "hi");
}

TEST(ValueCodecTest, NestingDepthIsCapped) {
  auto nested = [](size_t depth) {
    // Each 81 is a list with one element, so the run nests depth lists around a single integer 0.
    Bytes body(depth, 0x81);
    body.push_back(0x40);
    body.push_back(0x00);
    return body;
  };
  // One input sits exactly on the limit and the other one level above it, which pins the boundary
  // from both sides.
  Bytes at_limit = nested(ValueReader::kMaxDepth), beyond = nested(ValueReader::kMaxDepth + 1);
  ValueReader ok(at_limit);
  EXPECT_TRUE(ok.skip().has_value());
  ValueReader deep(beyond);
  EXPECT_EQ(deep.skip().error().kind, ValueErrKind::TooDeep);
  // Open maps and named values count too.
  Bytes named(100000, 0x04);
  ValueReader r(named);
  EXPECT_EQ(r.skip().error().kind, ValueErrKind::Mismatch);  // 0x04 is not a name
  Bytes open_maps;
  // E0 is an empty key and its value is the next open map, so each pair adds a level. No map is
  // closed, yet the depth limit must be hit before the input runs out.
  for (int i = 0; i < 1000; ++i) open_maps.insert(open_maps.end(), {0x05, 0xE0});
  ValueReader r2(open_maps);
  EXPECT_EQ(r2.skip().error().kind, ValueErrKind::TooDeep);
}

}  // namespace
}  // namespace klib
