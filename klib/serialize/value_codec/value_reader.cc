/*
 * Decodes one value tree by walking a cursor, pos_, over the input bytes. Each read takes an atom
 * (a kind plus an argument) through peek_atom, then consumes whatever payload the argument
 * announces with take, and converts it or reports an error. Containers only have their header read
 * here: begin_seq and begin_map raise depth_, the caller reads the elements, and end_nested lowers
 * it again. Inline symbols are appended to symbols_ in input order and later atoms refer to them
 * by index, so values must be read or skipped strictly in sequence.
 */
#include "klib/serialize/value_codec/value_reader.h"

#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "klib/serialize/value_codec/half_float.h"
#include "klib/serialize/value_codec/value_format.h"
#include "klib/utils/array_utils/utf8_bytes.h"

namespace klib {

using namespace value_format;

namespace {

// Returns a bare unexpected, which converts to ValueStatus and to a ValueResult of whatever type
// the calling method returns.
std::unexpected<ValueError> fail(ValueError::Kind kind, std::string text) {
  return std::unexpected(ValueError{kind, std::move(text)});
}

std::unexpected<ValueError> unexpected_end() {
  return fail(ValueError::Kind::UnexpectedEnd, "unexpected end of input");
}

// Integer atoms of 3 and 6 bytes count as 32 and 64 bits wide.
unsigned effective_width(unsigned width) { return width == 3 ? 4 : width == 6 ? 8 : width; }

}  // namespace

// Both tables are indexed without a check: peek_atom has already refused special arguments above
// 6, and a kind comes from three bits. An atom built any other way would have to keep those
// limits.
ValueError ValueReader::mismatch(std::string_view expected, const Atom& found) {
  static constexpr const char* kSpecials[] = {"none",        "unit",     "boolean",     "boolean",
                                              "named value", "open map", "open map end"};
  static constexpr const char* kKinds[] = {"",       "signed integer", "unsigned integer", "float", "sequence", "map",
                                           "symbol", "bytes"};
  const char* what = found.kind == kSpecial ? kSpecials[found.arg] : kKinds[found.kind];
  return {ValueError::Kind::Mismatch, fmt::format("expected {}, got {}", expected, what)};
}

// Decodes and validates the header at pos_ without moving, so a caller can look at the kind and
// leave the atom for another method. The top three bits of the first byte are the kind, bit 4 says
// that more argument bytes follow, and the low four bits start the argument. For example, 0xF4
// 0x01 is kind 7 with argument 4 + (1 << 4) = 20 and a header of two bytes.
ValueResult<ValueReader::Atom> ValueReader::peek_atom() const {
  if (pos_ >= data_.size()) return unexpected_end();
  uint8_t head = data_[pos_];
  Atom atom{static_cast<uint8_t>(head >> 5), static_cast<uint64_t>(head & 0x0F), 1};
  if (head & 0x10) {
    // The rest of the argument: at most nine LEB128 bytes, the ninth ends it whatever its bit 7.
    for (unsigned i = 0; i < 9; ++i) {
      if (pos_ + atom.header_len >= data_.size()) return unexpected_end();
      uint8_t b = data_[pos_ + atom.header_len++];
      // The first four bits came from the head byte, so the extra bytes land at shifts 4, 11, 18
      // and so on up to 60. At 60 only the low four bits of the byte still fit, and the rest are
      // dropped.
      atom.arg |= static_cast<uint64_t>(b & 0x7F) << (4 + 7 * i);
      if ((b & 0x80) == 0) break;
    }
  }
  // Arguments are checked here so that later code can use them as table indexes and payload
  // widths. Sequence, map, symbol and bytes arguments are counts, lengths or references, which
  // their own readers check against the input or the symbol table.
  switch (atom.kind) {
    case kSpecial:
      if (atom.arg > kOpenMapEnd) {
        return fail(ValueError::Kind::UnknownSpecial, fmt::format("unknown special value {}", atom.arg));
      }
      break;
    case kSigned:
    case kUnsigned:
      if (!valid_int_arg(atom.arg)) {
        return fail(ValueError::Kind::UnsupportedByteCount,
                    fmt::format("unsupported byte count {} for an integer", atom.arg + 1));
      }
      break;
    case kFloat:
      if (!valid_float_arg(atom.arg)) {
        return fail(ValueError::Kind::UnsupportedByteCount,
                    fmt::format("unsupported byte count {} for a float", atom.arg + 1));
      }
      break;
    default: break;
  }
  return atom;
}

ValueResult<ValueReader::Atom> ValueReader::next_atom() {
  auto atom = peek_atom();
  // Only the header is consumed. The payload, if there is one, starts at pos_ and must be taken
  // before the next atom is read.
  if (atom) pos_ += atom->header_len;
  return atom;
}

ValueResult<std::span<const uint8_t>> ValueReader::take(uint64_t n) {
  // pos_ never exceeds the input size, so the subtraction cannot wrap, whereas pos_ + n could for
  // a huge announced length.
  if (n > data_.size() - pos_) return unexpected_end();
  auto s = data_.subspan(pos_, n);
  pos_ += n;
  return s;
}

// Every successful call needs one end_nested(). Error paths leave depth_ raised, which is harmless
// only because a reader is abandoned after an error.
ValueStatus ValueReader::enter() {
  if (depth_ >= kMaxDepth) return fail(ValueError::Kind::TooDeep, "values nested too deeply");
  ++depth_;
  return {};
}

// Takes the little-endian payload that follows an integer header. For 16-byte integers only the
// low eight bytes reach bits, so callers must look at the width before they use the value.
ValueResult<ValueReader::Integer> ValueReader::integer_payload(const Atom& atom) {
  auto width = static_cast<unsigned>(atom.arg + 1);
  auto bytes = take(width);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  bool is_signed = atom.kind == kSigned;
  uint64_t bits = 0;
  for (unsigned i = 0; i < width && i < 8; ++i) bits |= static_cast<uint64_t>((*bytes)[i]) << (8 * i);
  // Copies the sign bit into the upper bytes: a signed three-byte FF FF FF gives 0xFFFFFF, then
  // all ones, which is -1. Eight bytes or more are left out because they fill bits already and a
  // shift by 64 or more is undefined.
  if (is_signed && width < 8 && ((*bytes)[width - 1] & 0x80)) bits |= ~uint64_t{0} << (8 * width);
  return Integer{bits, width, is_signed, width > 8};
}

// Backs read_uint, which passes the size of its target type and narrows the result. That narrowing
// loses nothing because the checks below have bounded the value.
ValueResult<uint64_t> ValueReader::read_unsigned(unsigned target_bytes) {
  auto atom = next_atom();
  if (!atom) return std::unexpected(std::move(atom.error()));
  if (atom->kind == kSpecial && (atom->arg == kNone || atom->arg == kUnit)) return 0;
  if (atom->kind != kSigned && atom->kind != kUnsigned) return std::unexpected(mismatch("unsigned integer", *atom));
  auto n = integer_payload(*atom);
  if (!n) return std::unexpected(std::move(n.error()));
  // The encoded width decides, not the value: a two-byte 5 is refused for an 8-bit target, and a
  // three-byte integer needs at least a 32-bit one.
  if (effective_width(n->width) > target_bytes) {
    return fail(ValueError::Kind::LossyCast,
                fmt::format("cast would lose data: {}-byte integer into a {}-bit unsigned integer", n->width,
                            8 * target_bytes));
  }
  // Sign extension makes this one comparison enough for every width that gets this far, so a
  // one-byte FF is seen as -1 and refused, while a signed 5 passes.
  if (n->is_signed && static_cast<int64_t>(n->bits) < 0) {
    return fail(ValueError::Kind::LossyCast,
                fmt::format("cast would lose data: {} into an unsigned integer", static_cast<int64_t>(n->bits)));
  }
  return n->bits;
}

// Backs read_int in the same way as read_unsigned backs read_uint, but also has to keep unsigned
// atoms from turning negative. A one-byte unsigned 200 fits a 16-bit target, being narrower, but
// not an 8-bit one, where its top bit would become the sign.
ValueResult<int64_t> ValueReader::read_signed(unsigned target_bytes) {
  auto atom = next_atom();
  if (!atom) return std::unexpected(std::move(atom.error()));
  if (atom->kind == kSpecial && (atom->arg == kNone || atom->arg == kUnit)) return 0;
  if (atom->kind != kSigned && atom->kind != kUnsigned) return std::unexpected(mismatch("signed integer", *atom));
  auto n = integer_payload(*atom);
  if (!n) return std::unexpected(std::move(n.error()));
  unsigned width = effective_width(n->width);
  // An unsigned atom as wide as the target fits only while its top bit is clear.
  bool fits = n->is_signed ? width <= target_bytes
                           : width < target_bytes || (width == target_bytes && !(n->bits >> (8 * width - 1) & 1));
  if (!fits) {
    return fail(
        ValueError::Kind::LossyCast,
        fmt::format("cast would lose data: {}-byte integer into a {}-bit signed integer", n->width, 8 * target_bytes));
  }
  return static_cast<int64_t>(n->bits);
}

// Accepts a number only if the float holds it exactly; none and unit give 0.
ValueResult<float> ValueReader::read_f32() {
  auto atom = next_atom();
  if (!atom) return std::unexpected(std::move(atom.error()));
  auto lossy = [](std::string_view what) {
    return fail(ValueError::Kind::LossyCast, fmt::format("cast would lose data: {} into f32", what));
  };
  switch (atom->kind) {
    case kSpecial:
      if (atom->arg == kNone || atom->arg == kUnit) return 0.0f;
      break;
    case kFloat: {
      auto bytes = take(atom->arg + 1);
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      const uint8_t* p = bytes->data();
      if (atom->arg == 1) return f16_bits_to_f32(static_cast<uint16_t>(p[0] | p[1] << 8));
      if (atom->arg == 3) {
        float f;
        // The payload can start at any offset in the input, so it is copied out rather than read
        // through a float pointer. The bytes are taken in the host's order.
        std::memcpy(&f, p, 4);
        return f;
      }
      double d;
      std::memcpy(&d, p, 8);
      auto f = static_cast<float>(d);
      // Converting back reveals rounding: 0.5 survives the trip, 0.1 does not and is refused. A
      // binary64 NaN is refused as well, while a binary32 NaN above is returned as it is.
      if (std::isnan(d) || static_cast<double>(f) != d) return lossy("binary64 value");
      return f;
    }
    case kSigned:
    case kUnsigned: {
      auto n = integer_payload(*atom);
      if (!n) return std::unexpected(std::move(n.error()));
      auto v = static_cast<int64_t>(n->bits);
      // One- and two-byte integers always fit the 24-bit significand of a float, so they need no
      // range check.
      if (n->width <= 2) return n->is_signed ? static_cast<float>(v) : static_cast<float>(n->bits);
      constexpr int64_t kExact = int64_t{1} << 24;
      // Wider atoms must lie from -2^24 to 2^24 - 1, where every integer has an exact float.
      // Anything stored in more than four bytes is refused even when its value is small.
      bool exact = n->width <= 4 && (n->is_signed ? v >= -kExact && v < kExact : n->bits < uint64_t{1} << 24);
      if (!exact) return lossy("integer");
      return static_cast<float>(v);
    }
    default: break;
  }
  return std::unexpected(mismatch("f32", *atom));
}

ValueResult<bool> ValueReader::read_bool() {
  auto atom = next_atom();
  if (!atom) return std::unexpected(std::move(atom.error()));
  if (atom->kind == kSpecial && (atom->arg == kFalse || atom->arg == kTrue)) return atom->arg == kTrue;
  return std::unexpected(mismatch("boolean", *atom));
}

// The lowest argument bit selects the form. An odd argument is a reference, so 7 means symbol 3;
// an even one defines a new symbol inline, so 10 means that five name bytes follow.
ValueResult<std::string_view> ValueReader::symbol(const Atom& atom) {
  if (atom.arg % 2 == 1) {
    uint64_t id = atom.arg / 2;
    if (id >= symbols_.size()) return fail(ValueError::Kind::UnknownSymbol, fmt::format("unknown symbol {}", id));
    return symbols_[id];
  }
  auto name = take(atom.arg / 2);
  if (!name) return std::unexpected(std::move(name.error()));
  if (!utf8_valid(*name)) return fail(ValueError::Kind::InvalidUtf8, "invalid UTF-8 in a symbol");
  // The new symbol's id is its position in this list, so each definition must be added exactly
  // once and in input order. The entries view the input rather than each other's storage, so
  // growth of the vector does not invalidate views returned earlier.
  symbols_.emplace_back(reinterpret_cast<const char*>(name->data()), name->size());
  return symbols_.back();
}

ValueResult<std::string_view> ValueReader::read_text() {
  auto atom = next_atom();
  if (!atom) return std::unexpected(std::move(atom.error()));
  if (atom->kind == kSymbol) return symbol(*atom);
  if (atom->kind != kBytes) return std::unexpected(mismatch("text", *atom));
  auto bytes = take(atom->arg);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (!utf8_valid(*bytes)) return fail(ValueError::Kind::InvalidUtf8, "invalid UTF-8 in a text");
  return std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

ValueResult<std::vector<uint8_t>> ValueReader::read_bytes() {
  // Peeking leaves the header in place for begin_seq, which reads it again when the value turns
  // out to be a sequence, none or unit.
  auto atom = peek_atom();
  if (!atom) return std::unexpected(std::move(atom.error()));
  if (atom->kind == kBytes) {
    pos_ += atom->header_len;
    auto bytes = take(atom->arg);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return std::vector<uint8_t>(bytes->begin(), bytes->end());
  }
  if (atom->kind != kSequence && !(atom->kind == kSpecial && (atom->arg == kNone || atom->arg == kUnit))) {
    return std::unexpected(mismatch("byte array", *atom));
  }
  auto count = begin_seq();
  if (!count) return std::unexpected(std::move(count.error()));
  std::vector<uint8_t> out;
  // begin_seq has bounded the count by the remaining input; the cap also limits the up-front
  // allocation, and longer lists grow as elements arrive.
  out.reserve(std::min(*count, kMaxReserve));
  for (uint64_t i = 0; i < *count; ++i) {
    auto b = read_uint<uint8_t>();
    if (!b) return std::unexpected(std::move(b.error()));
    out.push_back(*b);
  }
  end_nested();
  return out;
}

// On false nothing has been consumed, so the caller can go on to read the same value with another
// method.
ValueResult<bool> ValueReader::take_none() {
  auto atom = peek_atom();
  if (!atom) return std::unexpected(std::move(atom.error()));
  if (atom->kind != kSpecial || atom->arg != kNone) return false;
  pos_ += atom->header_len;
  return true;
}

ValueResult<std::string_view> ValueReader::read_variant_name() {
  auto atom = next_atom();
  if (!atom) return std::unexpected(std::move(atom.error()));
  if (atom->kind != kSpecial || atom->arg != kNamed) return std::unexpected(mismatch("named value", *atom));
  // The name goes through read_text, so it can be a plain text or a symbol, and an inline symbol
  // is registered as usual.
  return read_text();
}

ValueResult<uint64_t> ValueReader::begin_seq() {
  auto atom = next_atom();
  if (!atom) return std::unexpected(std::move(atom.error()));
  uint64_t count = 0;
  if (atom->kind == kSequence) {
    count = atom->arg;
    // Every element takes at least one byte.
    if (count > data_.size() - pos_) return unexpected_end();
  } else if (!(atom->kind == kSpecial && (atom->arg == kNone || atom->arg == kUnit))) {
    return std::unexpected(mismatch("sequence", *atom));
  }
  // None and unit enter a level too, so callers can call end_nested() without asking which form
  // was read.
  if (auto s = enter(); !s) return std::unexpected(std::move(s.error()));
  return count;
}

// For an open map the count stays 0 and read_map ignores it, asking at_open_map_end before each
// entry instead.
ValueResult<ValueReader::MapStart> ValueReader::begin_map() {
  auto atom = next_atom();
  if (!atom) return std::unexpected(std::move(atom.error()));
  MapStart start{false, 0};
  if (atom->kind == kMap) {
    start.count = atom->arg;
    // Every entry takes at least two bytes.
    if (start.count > (data_.size() - pos_) / 2) return unexpected_end();
  } else if (atom->kind == kSpecial && atom->arg == kOpenMap) {
    start.open = true;
  } else if (!(atom->kind == kSpecial && (atom->arg == kNone || atom->arg == kUnit))) {
    return std::unexpected(mismatch("map", *atom));
  }
  if (auto s = enter(); !s) return std::unexpected(std::move(s.error()));
  return start;
}

// Consumes the end marker when it is next. Otherwise the cursor stays on the next key, ready for
// read_text or skip.
ValueResult<bool> ValueReader::at_open_map_end() {
  auto atom = peek_atom();
  if (!atom) return std::unexpected(std::move(atom.error()));
  if (atom->kind != kSpecial || atom->arg != kOpenMapEnd) return false;
  pos_ += atom->header_len;
  return true;
}

// Recurses through nested values, with enter() limiting the recursion to kMaxDepth levels.
ValueStatus ValueReader::skip() {
  auto atom = next_atom();
  if (!atom) return std::unexpected(std::move(atom.error()));
  auto skip_n = [this](uint64_t n) -> ValueStatus {
    if (auto s = enter(); !s) return s;
    for (uint64_t i = 0; i < n; ++i) {
      if (auto s = skip(); !s) return s;
    }
    end_nested();
    return {};
  };
  switch (atom->kind) {
    case kSpecial:
      if (atom->arg == kNamed) {
        // The variant name, then the variant's whole value.
        if (auto name = read_text(); !name) return std::unexpected(std::move(name.error()));
        return skip_n(1);
      }
      if (atom->arg == kOpenMap) {
        if (auto s = enter(); !s) return s;
        for (;;) {
          auto end = at_open_map_end();
          if (!end) return std::unexpected(std::move(end.error()));
          if (*end) break;
          if (auto s = skip(); !s) return s;
          if (auto s = skip(); !s) return s;
        }
        end_nested();
        return {};
      }
      // An end marker is taken by at_open_map_end where it belongs, so one found here stands where
      // a value was expected.
      if (atom->arg == kOpenMapEnd) return std::unexpected(mismatch("a value", *atom));
      return {};
    case kSigned:
    case kUnsigned:
    case kFloat:
    case kBytes: {
      // For bytes the argument is the length itself, for numbers it is the length minus one.
      // Skipped byte strings are not checked for UTF-8.
      auto payload = take(atom->kind == kBytes ? atom->arg : atom->arg + 1);
      if (!payload) return std::unexpected(std::move(payload.error()));
      return {};
    }
    case kSequence:
      if (atom->arg > data_.size() - pos_) return unexpected_end();
      return skip_n(atom->arg);
    case kMap:
      if (atom->arg > (data_.size() - pos_) / 2) return unexpected_end();
      // The check above keeps twice the count within the remaining input size, so the
      // multiplication cannot overflow. Keys and values are then skipped alike.
      return skip_n(2 * atom->arg);
    case kSymbol: {
      // A skipped symbol must still be registered, or every symbol defined after it would get a
      // lower id and later references would name the wrong text.
      auto name = symbol(*atom);
      if (!name) return std::unexpected(std::move(name.error()));
      return {};
    }
    default: return {};
  }
}

}  // namespace klib
