#pragma once
// What an inbox node keeps for others, in one SQLite database: inbox items, the last time
// given to an item of each inbox, delivery records, contact slots with their owners, index
// blobs with their versions, and the last signing time accepted from each key. Every row
// carries the time it was last written, by which it expires, and the rows that count against
// the node's budget the requester that wrote them, so that the budget can be shared among the
// requesters instead of going to whoever writes fastest. The database is "inbox_node.db"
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
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/node/store_wire.hpp"
#include "p2p/util/bytes.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

class Connection;

inline constexpr const char* kKeptRecordsFile = "inbox_node.db";

/// What a kept row costs the budget beside its bytes: its keys, the indexes over it, the page
/// space around it and the bookkeeping rows it brings (an inbox's last time, a key's last
/// signing time). 1-byte items posted to as many inboxes took about 370 bytes of the
/// database each.
inline constexpr std::uint64_t kRowCost = 400;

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
  Result<void> add_item(std::string_view addr, const store_wire::Item& item, std::uint64_t now,
                        const std::string& source);
  /// The items whose time lies after `after`, oldest first, at most `limit`.
  Result<std::vector<store_wire::Item>> items_after(std::string_view addr, std::uint64_t after, std::uint32_t limit);
  /// Whether there was such an item.
  Result<bool> delete_item(std::string_view addr, std::string_view id);

  Result<std::optional<Bytes>> delivery(std::string_view addr);
  Result<void> put_delivery(std::string_view addr, ByteView record, std::uint64_t now, const std::string& source);

  Result<std::optional<KeptSlot>> slot(std::string_view k);
  Result<void> put_slot(std::string_view k, ByteView owner, ByteView blob, std::uint64_t now,
                        const std::string& source);
  Result<bool> delete_slot(std::string_view k);

  Result<std::optional<KeptIndex>> index(std::string_view addr);
  Result<void> put_index(std::string_view addr, std::uint64_t version, ByteView blob, std::uint64_t now,
                         const std::string& source);

  /// What a row of `length` bytes costs the budget: its bytes and `kRowCost`.
  static std::uint64_t row_cost(std::uint64_t length) { return length + kRowCost; }
  /// The cost of every item, record, slot and blob kept.
  std::uint64_t stored_bytes() const { return stored_bytes_; }
  /// The cost of what `source` wrote and is still kept.
  std::uint64_t bytes_of(const std::string& source) const;
  /// Makes the budget hold `added` more, removing the oldest rows of the requester that holds
  /// the most while it holds more than `source` would with them; whether it holds them now.
  Result<bool> make_room(const std::string& source, std::uint64_t added, std::uint64_t budget);
  /// Removes every row last written before `cutoff`; how many went.
  Result<std::uint64_t> expire(std::uint64_t cutoff);

 private:
  explicit KeptRecords(std::unique_ptr<Connection> connection);
  /// Gives the counted tables of a database of an earlier version their requester column.
  Result<void> name_sources();
  Result<void> count_stored_bytes();
  /// The length and the requester that `sql` selects for `key` (bound to ?1); none without a row.
  Result<std::optional<std::pair<std::uint64_t, std::string>>> stored_row(std::string_view sql, std::string_view key);
  void charge(const std::string& source, std::uint64_t cost);
  void discharge(const std::string& source, std::uint64_t cost);
  /// A row of `length` bytes by `source` replaced `old`.
  void replace_charge(const std::optional<std::pair<std::uint64_t, std::string>>& old, const std::string& source,
                      std::size_t length);
  /// Removes the oldest counted row of `source`; whether there was one.
  Result<bool> evict_oldest(const std::string& source);

  std::unique_ptr<Connection> connection_;
  std::uint64_t stored_bytes_ = 0;
  std::unordered_map<std::string, std::uint64_t> source_bytes_;
};

}  // namespace corvetail::core
