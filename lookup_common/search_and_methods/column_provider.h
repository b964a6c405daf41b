#pragma once

// Pronunciations read from a column storage container of (unit, reading) rows, normally the table built
// into the program.

#include <cstdint>
#include <span>

#include "klib/storage/column/column_reader.h"
#include "lookup_common/search_and_methods/pronunciation_provider.h"

namespace lookup_common {

class ColumnProvider final : public PronunciationProvider {
 public:
  // The container must outlive the provider.
  static klib::ColumnResult<ColumnProvider> open(std::span<const uint8_t> container);
  // Over the pinyin table built into the program.
  static ColumnProvider built_in();

  std::string debug_text() const override { return "ColumnProvider"; }
  klib::Future<LookupResult> lookup(std::string_view unit, std::vector<std::string>& out) override;
  // A search text with Latin letters may be a transcription: fold candidates through the whole variant
  // table, so that every variant of a character is pronounced as its representative.
  void adjust_query(std::string_view prepared, CharMap& map, PrepareFlags& flags) override;

 private:
  explicit ColumnProvider(klib::ColumnReader reader) : reader_(std::move(reader)) {}

  klib::ColumnReader reader_;
};

}  // namespace lookup_common
