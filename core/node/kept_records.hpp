#pragma once
// What an inbox node keeps for others, in one SQLite database: inbox items, the last time
// given to an item of each inbox, delivery records, contact slots with their owners, index
// blobs with their versions, and the last signing time accepted from each key. Every row
// carries the time it was last written, by which it expires. The database is "inbox_node.db"
// in a folder of the owner's alone, or lives in memory only.
//
// Not thread-safe: its keeper serves one request at a time. Each write is one statement or
// one transaction, so a crash leaves either the old record or the new one.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/node/store_wire.hpp"
#include "p2p/util/bytes.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

class Connection;

inline constexpr const char* kKeptRecordsFile = "inbox_node.db";

struct KeptSlot {
  Bytes owner;  // the key of the slot's first writer
  Bytes blob;
};

struct KeptIndex {
  std::uint64_t version = 0;
  Bytes blob;
};

class KeptRecords {
 public:
  /// In `folder` (made with mode 0700, the database 0600), or in memory without one.
  static Result<std::unique_ptr<KeptRecords>> open(const std::optional<std::filesystem::path>& folder);
  ~KeptRecords();
  KeptRecords(const KeptRecords&) = delete;
  KeptRecords& operator=(const KeptRecords&) = delete;

  Result<std::optional<std::uint64_t>> key_time(ByteView key);
  Result<void> note_key_time(ByteView key, std::uint64_t time, std::uint64_t now);

  /// The time given to the inbox's latest item, kept when the items are deleted.
  Result<std::optional<std::uint64_t>> last_item_time(std::string_view addr);
  Result<std::uint64_t> item_count(std::string_view addr);
  /// Stores the item and makes `item.ts` the inbox's last item time.
  Result<void> add_item(std::string_view addr, const store_wire::Item& item, std::uint64_t now);
  /// The items whose time lies after `after`, oldest first, at most `limit`.
  Result<std::vector<store_wire::Item>> items_after(std::string_view addr, std::uint64_t after, std::uint32_t limit);
  /// Whether there was such an item.
  Result<bool> delete_item(std::string_view addr, std::string_view id);

  Result<std::optional<Bytes>> delivery(std::string_view addr);
  Result<void> put_delivery(std::string_view addr, ByteView record, std::uint64_t now);

  Result<std::optional<KeptSlot>> slot(std::string_view k);
  Result<void> put_slot(std::string_view k, ByteView owner, ByteView blob, std::uint64_t now);
  Result<bool> delete_slot(std::string_view k);

  Result<std::optional<KeptIndex>> index(std::string_view addr);
  Result<void> put_index(std::string_view addr, std::uint64_t version, ByteView blob, std::uint64_t now);

  /// The bytes of every item, record, slot and blob kept.
  std::uint64_t stored_bytes() const { return stored_bytes_; }
  /// Removes every row last written before `cutoff`; how many went.
  Result<std::uint64_t> expire(std::uint64_t cutoff);

 private:
  explicit KeptRecords(std::unique_ptr<Connection> connection);
  Result<void> count_stored_bytes();
  /// The length that `sql` selects for `key` (bound to ?1), 0 when it selects no row.
  Result<std::uint64_t> stored_length(std::string_view sql, std::string_view key);

  std::unique_ptr<Connection> connection_;
  std::uint64_t stored_bytes_ = 0;
};

}  // namespace corvetail::core
