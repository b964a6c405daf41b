#include "klib/utils/array_utils/utf8_bytes.h"

namespace klib {
namespace {

struct Sequence {
  size_t len;  // bytes taken
  bool valid;  // false: `len` is the maximal ill-formed subpart, to be replaced by one U+FFFD
};

// The UTF-8 sequence that starts at bytes[i].
Sequence next_sequence(std::span<const uint8_t> bytes, size_t i) {
  uint8_t lead = bytes[i];
  if (lead < 0x80) return {1, true};
  size_t need;
  uint8_t lo = 0x80;
  uint8_t hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) lo = 0xA0;  // no overlong forms
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {1, false};
  }
  size_t j = i + 1;
  for (size_t k = 0; k < need; ++k, ++j, lo = 0x80, hi = 0xBF) {
    if (j >= bytes.size() || bytes[j] < lo || bytes[j] > hi) return {j - i, false};
  }
  return {j - i, true};
}

}  // namespace

bool utf8_valid(std::span<const uint8_t> bytes) {
  for (size_t i = 0; i < bytes.size();) {
    Sequence s = next_sequence(bytes, i);
    if (!s.valid) return false;
    i += s.len;
  }
  return true;
}

std::string utf8_lossy(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    Sequence s = next_sequence(bytes, i);
    if (s.valid) {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), s.len);
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += s.len;
  }
  return out;
}

}  // namespace klib
