/*
 * Runs one table of inputs through both the lossy conversion and the validity check, covering
 * well-formed text, truncation and each kind of forbidden lead or second byte.
 */
#include "klib/utils/array_utils/utf8_bytes.h"

#include <gtest/gtest.h>

namespace klib {
namespace {

TEST(Utf8Bytes, LossyReplacesEachMaximalIllFormedPart) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string in, want;
  };
  // For ED A0 80, A0 exceeds the 9F limit after ED, so ED is replaced alone; A0 and 80 then fail
  // as leads, giving three replacements.
  Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"\xE4\xB8\x80 \xF0\x9F\x98\x80", "\xE4\xB8\x80 \xF0\x9F\x98\x80"},
      {"\xFF", fffd},
      {"a\xE4\xB8", "a" + fffd},  // truncated sequence: one replacement
      {"\xF0\x9F\x98z", fffd + "z"},
      {"\xC0\xAF", fffd + fffd},                        // overlong lead
      {"\xED\xA0\x80", fffd + fffd + fffd},             // surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\x80x", fffd + "x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_lossy(as_bytes_of(c.in)), c.want) << c.in;
    // Valid input comes back unchanged and ill-formed input cannot, so equality with the wanted
    // text doubles as the expected validity.
    EXPECT_EQ(utf8_valid(as_bytes_of(c.in)), c.in == c.want) << c.in;
  }
}

}  // namespace
}  // namespace klib
