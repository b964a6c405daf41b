#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "kdb/db_collections/db_bytes_list/bytes_list_core.h"
#include "kdb/db_collections/testing/collection_test.h"

namespace kdb::testing {

inline BytesListCfg bytes_cfg(uint32_t block_size, klib::CompressMethod method = klib::CompressMethod::Stored,
                              float fill_ratio = 0.1f) {
  return BytesListCfg{.block_size = block_size, .fill_ratio = fill_ratio, .pos_scale = 3, .method = method, .level = 0};
}

// A database with bytes lists made in committed transactions.
class BytesListTest : public CollectionTest {
 protected:
  // A new list in a new box, committed; `box_out` receives the list's box.
  BytesListCore create_list(BytesListCfg cfg, std::optional<DBBox>* box_out = nullptr) {
    auto list = transact([&](DBContextWriteLocked& ctx) -> klib::Future<DBResult<BytesListCore>> {
      auto box = co_await kdb::new_box(ctx);
      if (!box) co_return std::unexpected(box.error());
      if (box_out) box_out->emplace(*box);
      co_return co_await BytesListCore::create(ctx, *box, cfg);
    });
    EXPECT_TRUE(list) << list.error().message();
    return std::move(*list);
  }
};

}  // namespace kdb::testing
