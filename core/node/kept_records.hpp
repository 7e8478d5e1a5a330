#pragma once
// What an inbox node keeps for others, in one SQLite database: inbox items, the last time
// given to an item of each inbox, delivery records, contact slots with their owners, index
// blobs with their versions, and the last signing time accepted from each key. Every row
// carries the time it was last written, by which it expires, and the requester that wrote it.
// The database is "inbox_node.db" in a folder of the owner's alone, or lives in memory only.
//
// The budget counts every row, as its bytes and a fixed cost, and the pages an empty database
// takes (its floor: a budget below the floor and one item keeps nothing). Rows are of two kinds:
//   - items, with their inbox's last time, are posted by anyone and read and deleted by the
//     inbox's owner;
//   - records (delivery records, contact slots, index blobs), with their key's last signing
//     time, are what owners signed and were told is kept.
// A requester's records take at most a 32nd of the budget and all records at most half of it,
// so that items always have the other half. Keys are free, and so, for whoever holds many, are
// addresses: neither a share per key nor a share per address keeps what the node acknowledged.
// What an owner has that a fresh key per write has not is a history: it comes back. A key the
// node knows is one that signed a request accepted here at least a set time (the keeper's) after
// the first of its records still kept was kept; each record remembers when it was first kept
// (`since`, kept through rewrites) and whether its key came back (`returned`, and every record a
// known key adds is marked as soon as the request that added it is served). Coming back costs
// only a wait, which a flood spends once for however many keys it planted, so known standing
// is a share too: records of known keys are kept against any write within a quarter of the
// budget, split equally among the requesters holding such records (while eight or fewer hold
// them, each keeps all the records it may hold). No flood of fresh keys from however many addresses pushes out what an
// owner keeps within its share, and a flood that plants keys from a few addresses and comes back
// with them keeps no more than their shares of that quarter: the rest of the records' half stays
// open to newcomers. The records outside the shares, of keys that did not come back and beyond
// a requester's share, share the records' half among the requesters: a record that does not fit
// in it removes such records of the requester holding the most records, while that one would
// still hold more records than the writer once the write is done: its smallest such record
// that gives the room (of a key that did not come back, if one does), or else its largest and
// the search goes on, so that no more goes than the write takes. Sixteen addresses filling the
// half with index blobs under fresh keys leave it open to every newcomer, and a requester is
// never pushed below the level of the one that writes, so whoever holds little keeps all it has.
// A write that does not fit the budget removes the oldest items of the requester holding the
// most, while it would still hold more than the writer; a record's writer may then also remove
// the oldest items its own requester posted, an owner's record outweighing what was posted from
// its address. Records are never removed for the budget, only for the records' half.
// What is to go is worked out before anything goes: a write that cannot be made room for
// removes nothing. Bookkeeping rows go as soon as they serve nothing: a key's last time once
// requests signed by then are refused for their age alone, an inbox's once its items are gone
// and that time has passed.
//
// An inbox holds at most so many items; a post into a full one removes the oldest item of the
// requester holding the most there, while it would still hold more than the poster. Whether
// the inbox takes the post is known before the budget makes room for it.
//
// On disk: the log is copied back every 128 pages and cut to 512 KiB, so the files hold the
// budget and at most kLogSlack more. Beside them a reserve file of kDiskReserve bytes keeps
// room for the owners on a full disk: when a write finds the disk full, `use_reserve` gives
// the reserve back and copies the log into the database, so that deletions and renewed records
// go through; while the reserve is gone, `short_of_disk` holds and nothing new should be
// written, until deletions have given the disk room enough to make it again.
//
// Not thread-safe: its keeper serves one request at a time. Each write is one statement or
// one transaction, so a crash leaves either the old record or the new one.
#include <cstdint>
#include <filesystem>
#include <functional>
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
inline constexpr const char* kDiskReserveFile = "inbox_node.reserve";
inline constexpr std::uint64_t kDiskReserve = 1 << 20;
/// What the log may hold beyond the database: 512 KiB and the last transaction's pages, at most
/// 64 KiB for anything but an index blob (which adds its own size).
inline constexpr std::uint64_t kLogSlack = (512 << 10) + (64 << 10);

/// What a kept row costs the budget beside its bytes: its keys, the indexes over it and the
/// page space around it. 8,000 items of 1 byte in one inbox took 250 bytes of the database
/// each.
inline constexpr std::uint64_t kRowCost = 400;
/// What a bookkeeping row costs, an inbox's or a key's last time: 8,000 of either took 131 to
/// 142 bytes of the database each.
inline constexpr std::uint64_t kBookkeepingCost = 200;

/// The part of the budget one requester's records may take, 1 / kRecordShare, and the part
/// all records may take, 1 / kRecordsPart: the rest is always there for items.
inline constexpr std::uint64_t kRecordShare = 32;
inline constexpr std::uint64_t kRecordsPart = 2;
/// The part of the budget the records of known keys keep against any write, 1 / kKnownPart,
/// shared equally among the requesters holding them: less than the records' part, so that
/// however many keys a few requesters make known, the rest of the records' part stays open.
inline constexpr std::uint64_t kKnownPart = 4;

struct KeptSlot {
  Bytes owner;  // the key of the slot's first writer
  Bytes blob;
};

struct KeptIndex {
  std::uint64_t version = 0;
  Bytes blob;
};

/// The budget a write must fit, when it comes.
struct Budget {
  std::uint64_t max_bytes = 0;
  std::uint64_t now = 0;             // Unix seconds
  std::uint64_t replays_before = 0;  // a request signed earlier is refused for its age alone
};

/// The kind of row a write adds: an item, or a record (with its key's last time). An inbox's
/// last time counts as neither: it is never removed for room and is in no share.
enum class RowKind { Item, Record, InboxTime };

class KeptRecords {
 public:
  /// In `folder` (made with mode 0700, the database 0600), or in memory without one.
  static Result<std::unique_ptr<KeptRecords>> open(const std::optional<std::filesystem::path>& folder);
  ~KeptRecords();
  KeptRecords(const KeptRecords&) = delete;
  KeptRecords& operator=(const KeptRecords&) = delete;

  Result<std::optional<std::uint64_t>> key_time(ByteView key);
  Result<void> note_key_time(ByteView key, std::uint64_t time, std::uint64_t now, const std::string& source);
  /// Whether the key is one the node knows: a record of it (its delivery record or index entry
  /// at `address`, its own, or a slot it owns) is marked as come back.
  Result<bool> knows_key(ByteView key, std::string_view address);
  /// The key signed a request the node accepted at `now`: its records are marked as come back
  /// when one of them was kept `gap` seconds before or more, or when it is known already.
  Result<void> note_return(ByteView key, std::string_view address, std::uint64_t now, std::uint64_t gap);

  /// The time given to the inbox's latest item, kept when the items are deleted.
  Result<std::optional<std::uint64_t>> last_item_time(std::string_view addr);
  /// How many items an inbox holds, how many of them `source` posted, and the requester
  /// holding the most of the others with how many.
  struct InboxShares {
    std::uint64_t total = 0;
    std::uint64_t mine = 0;
    std::optional<std::string> heaviest;
    std::uint64_t most = 0;
    /// Whether the inbox can hold one more item of `source` within `limit`: it holds fewer, or
    /// another requester holds more there than `source` would.
    bool takes(std::uint64_t limit) const;
    /// Whether the requester holding the most would give up an item to `source`.
    bool pushes_heaviest() const;
  };
  /// The shares of the inbox as `source` sees them. Nothing changes.
  Result<InboxShares> inbox_takes(std::string_view addr, const std::string& source);
  /// Makes a full inbox hold one more item within `limit`, at the cost of the requester
  /// holding the most there when that is fair; whether it holds one more now.
  Result<bool> make_inbox_room(std::string_view addr, const std::string& source, std::uint64_t limit,
                               std::uint64_t now);
  /// Stores the item and makes `item.ts` the inbox's last item time.
  Result<void> add_item(std::string_view addr, const store_wire::Item& item, std::uint64_t now,
                        const std::string& source);
  /// The items whose time lies after `after`, oldest first, at most `limit`.
  Result<std::vector<store_wire::Item>> items_after(std::string_view addr, std::uint64_t after, std::uint32_t limit);
  /// Whether there was such an item.
  Result<bool> delete_item(std::string_view addr, std::string_view id, std::uint64_t now);

  Result<std::optional<Bytes>> delivery(std::string_view addr);
  Result<void> put_delivery(std::string_view addr, ByteView record, std::uint64_t now, const std::string& source);

  Result<std::optional<KeptSlot>> slot(std::string_view k);
  Result<void> put_slot(std::string_view k, ByteView owner, ByteView blob, std::uint64_t now,
                        const std::string& source);
  Result<bool> delete_slot(std::string_view k);

  Result<std::optional<KeptIndex>> index(std::string_view addr);
  Result<void> put_index(std::string_view addr, std::uint64_t version, ByteView blob, std::uint64_t now,
                         const std::string& source);

  /// Runs `body` in one transaction: all of its writes or none. `body` calls only the writes
  /// above that do not open a transaction themselves (all but `add_item`).
  Result<void> atomically(const std::function<Result<void>()>& body);

  /// What a row of `length` bytes costs the budget: its bytes and `kRowCost`.
  static std::uint64_t row_cost(std::uint64_t length) { return length + kRowCost; }
  /// The cost of every row kept and of the empty database.
  std::uint64_t stored_bytes() const { return stored_bytes_; }
  /// The pages the empty database takes.
  std::uint64_t floor_bytes() const { return floor_bytes_; }
  /// The least budget that keeps anything: the floor and an item of one byte with its inbox's
  /// last time.
  std::uint64_t least_budget() const { return floor_bytes_ + row_cost(1) + kBookkeepingCost; }
  /// Makes the budget hold `added` more of `kind` for `source`, as the header says; whether it
  /// holds them now.
  Result<bool> make_room(const std::string& source, std::uint64_t added, RowKind kind, const Budget& budget);
  /// Removes every row last written before `cutoff`; how many records and items went.
  Result<std::uint64_t> expire(std::uint64_t cutoff);
  /// Removes the bookkeeping rows that serve nothing any more.
  Result<void> drop_spent_bookkeeping(const Budget& budget);

  /// Whether `error` says the disk is full.
  static bool disk_full(const Error& error);
  /// Whether the reserve is gone: only deletions and renewed records should be written.
  bool short_of_disk() const { return short_of_disk_; }
  /// Gives the reserve back to the disk and copies the log into the database, which cuts it.
  Result<void> use_reserve();
  /// Gives free pages back to the disk and makes the reserve again if there is room for it.
  void restore_reserve();

 private:
  struct Holding {
    std::uint64_t items = 0;
    std::uint64_t records = 0;  // the records of known keys among them too
    std::uint64_t inbox_times = 0;
    std::uint64_t known = 0;  // of the records, those of keys that came back
    std::uint64_t total() const { return items + records + inbox_times; }
    std::uint64_t& of(RowKind kind) {
      return kind == RowKind::Item ? items : kind == RowKind::Record ? records : inbox_times;
    }
  };
  /// A row's length, the requester that wrote it and, for a record, whether its key came back.
  struct KeptRow {
    std::uint64_t length;
    std::string source;
    bool known;
  };
  using StoredRow = std::optional<KeptRow>;
  /// A row that is to go for room: its table, its rowid, its writer and cost, and for an item
  /// its inbox.
  struct Eviction {
    const char* table;
    std::int64_t rowid;
    std::string source;
    std::uint64_t cost;
    std::string addr;
    bool known = false;  // a record of a key that came back
    /// Only items and records go for room, and only items are in "items".
    RowKind kind() const { return std::string_view(table) == "items" ? RowKind::Item : RowKind::Record; }
  };
  /// The holdings of the requesters as they would be once the planned rows are gone.
  using Planned = std::unordered_map<std::string, Holding>;

  KeptRecords(std::unique_ptr<Connection> connection, std::optional<std::filesystem::path> folder);
  /// Gives the tables of a database of an earlier version their requester column.
  Result<void> name_sources();
  /// Gives the records of a database of an earlier version the time they were first kept (their
  /// last write, the best there is) and their mark of a key come back (none yet).
  Result<void> date_records();
  Result<void> count_stored_bytes();
  /// The length, the requester and the mark of a key come back that `sql` selects for `key`
  /// (bound to ?1); none without a row.
  template <class Key>
  Result<StoredRow> stored_row(std::string_view sql, const Key& key);
  /// `known`: the row is a record of a key that came back.
  void charge(const std::string& source, RowKind kind, std::uint64_t cost, bool known = false);
  void discharge(const std::string& source, RowKind kind, std::uint64_t cost, bool known = false);
  /// How much of the records of known keys one requester keeps against any write: an equal
  /// share, among the requesters holding such records, of the budget's 1 / kKnownPart.
  std::uint64_t known_share(const Budget& budget) const;
  /// A row of `length` bytes by `source` replaced `old`.
  void replace_charge(const StoredRow& old, const std::string& source, RowKind kind, std::uint64_t length);
  /// A bookkeeping row by `source` replaced `old`.
  void replace_bookkeeping_charge(const StoredRow& old, const std::string& source, RowKind kind);
  Holding holding(const std::string& source) const;
  /// The holding of `name` in `planned`, taken from what it holds now when not planned yet.
  Holding& planned_holding(Planned& planned, const std::string& name) const;
  /// Plans the records that go so that all records take `needed` bytes less for a record of
  /// `added` by `source`, as the header says; false when they cannot.
  Result<bool> plan_record_room(const std::string& source, std::uint64_t added, std::uint64_t needed,
                                std::uint64_t known_share, Planned& planned, std::vector<Eviction>& plan);
  /// Plans the items that go so that the budget holds `needed` bytes more for a row of `added`
  /// by `source`, as the header says; false when it cannot.
  Result<bool> plan_item_room(const std::string& source, std::uint64_t added, RowKind kind, std::uint64_t needed,
                              Planned& planned, std::vector<Eviction>& plan);
  /// The record of `source` that would go next for `needed` bytes, besides those in `plan`: the
  /// smallest that gives them, or else the largest; of a key that did not come back before one
  /// that did, which only `known_may_go` lets go at all.
  Result<std::optional<Eviction>> next_record(const std::string& source, std::uint64_t needed,
                                              const std::vector<Eviction>& plan, bool known_may_go);
  /// The items of `source` that would go next, oldest first, after the `skip` oldest.
  Result<std::vector<Eviction>> next_items(const std::string& source, std::uint64_t skip);
  /// Removes the planned rows in one transaction.
  Result<void> evict(const std::vector<Eviction>& plan, std::uint64_t now);
  /// Removes the oldest item of `source` in `addr`; whether there was one.
  Result<bool> evict_oldest_item(const std::string& source, std::string_view addr, std::uint64_t now);
  /// Removes the inbox's last time when no item is left and that time has passed.
  Result<void> drop_spent_inbox(std::string_view addr, std::uint64_t now);
  /// Removes the rows `where` selects from the bookkeeping table `table`, discharging them.
  Result<void> drop_bookkeeping(const std::string& table, const std::string& where, std::int64_t bound);
  void make_reserve();

  std::unique_ptr<Connection> connection_;
  std::optional<std::filesystem::path> folder_;
  std::uint64_t stored_bytes_ = 0;
  std::uint64_t floor_bytes_ = 0;
  std::uint64_t record_bytes_ = 0;
  std::unordered_map<std::string, Holding> sources_;
  bool short_of_disk_ = false;
};

}  // namespace corvetail::core
