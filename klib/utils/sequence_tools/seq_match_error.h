/*
 * Gives the sequence matchers one set of error codes with a fixed text for each, which to_string
 * picks by a switch that also works in constant expressions.
 */
#pragma once

#include <cstdint>
#include <string_view>

namespace klib {

// Errors of the fuzzy sequence matchers.
enum class SeqMatchErr : uint8_t {
  EmptyTarget,
  TargetLenOverflow,
  NodeIdExceed,
  LenExceed,
  CastFromU64,
  CastFromUsize,
  GraphemeCountExceed,
};

constexpr std::string_view to_string(SeqMatchErr e) {
  switch (e) {
    case SeqMatchErr::EmptyTarget: return "Empty target";
    case SeqMatchErr::TargetLenOverflow: return "Target len may overflowed";
    case SeqMatchErr::NodeIdExceed: return "NdIdx exceed";
    case SeqMatchErr::LenExceed: return "Len exceed";
    case SeqMatchErr::CastFromU64: return "Failed to cast num from u64";
    case SeqMatchErr::CastFromUsize: return "Failed to cast num from usize";
    case SeqMatchErr::GraphemeCountExceed: return "Grapheme count exceed";
  }
  // Reached only by a value outside the enumerators, since the switch covers each of them.
  return "";
}

}  // namespace klib
