#pragma once
// Storing a group message: the node's own saves, gossip deliveries, history pages and re-stored
// opened messages all enter `messages` here, with `group_stats`, `media_hls` and the vault kept
// in step. A group whose deletion this node keeps (group_deletions.hpp) takes no row again, from
// whatever road: a page asked before the deletion came, a member who missed it, a late delivery.
#include <cstdint>

#include "core/records/chat_message.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// What happened to an arriving message. Callers switch on these numbers.
enum class InsertOutcome : std::uint8_t {
  Inserted = 0,         // no row had this group and id
  Overwritten = 1,      // a local save rewrote the existing row
  AlbumReplaced = 2,    // a newer version of an album from the same author replaced the row
  Merged = 3,           // the row stays; at most its gaps were filled or its seal attached
  ForeignId = 4,        // the id belongs to another sender's message; `messages` untouched
  AlbumFromFuture = 5,  // an album dated more than a week ahead; nothing written
  GroupDeleted = 6,     // the group's deletion is kept here (group_deletions.hpp); nothing written
};

/// Where the message came from. The store tells only Local from the rest.
enum class InsertOrigin : std::uint8_t {
  Local = 0,       // the node's own local save
  OwnAccount = 1,  // this node or another device of the same account, received
  OtherPeer = 2,   // any other peer; also messages re-stored after opening
};

/// An album dated beyond now + this is refused from the network.
inline constexpr std::int64_t kAlbumFutureLimitSeconds = 604'800;

/// The decision and its writes, on the writer connection the caller holds (normally inside the
/// caller's transaction).
Result<InsertOutcome> insert_message_locked(SqliteStore& store, Connection& writer, const ChatMessage& message,
                                            InsertOrigin origin);

/// The node's own local save (origin Local). The row and its statistics are written together;
/// an error when the group's deletion is kept here.
Result<void> insert_message(SqliteStore& store, const ChatMessage& message);

/// The receiving paths: the whole decision in one "BEGIN IMMEDIATE" transaction, all or nothing.
Result<InsertOutcome> insert_message_atomic(SqliteStore& store, const ChatMessage& message, InsertOrigin origin);

/// The history saver's answer, with the row's timestamp as it was before the call (0 when none).
struct CheckedInsert {
  enum class Code : std::uint8_t {
    Stored = 0,              // Inserted, Overwritten, AlbumReplaced, or Merged at the same timestamp
    KnownAbsent = 1,         // the id is marked known absent; nothing written
    StoredIsNewer = 2,       // the stored row is dated later; nothing written
    NotStored = 3,           // ForeignId
    KeptOtherTimestamp = 4,  // Merged into a row dated differently
    AlbumTooFarAhead = 5,    // AlbumFromFuture
    GroupDeleted = 6,        // GroupDeleted
  };
  Code code = Code::Stored;
  std::int64_t stored_timestamp = 0;
  bool operator==(const CheckedInsert&) const = default;
};

/// The history saver's entry point: consults the known-absent marks and the stored timestamp
/// before storing, all in one "BEGIN IMMEDIATE" transaction.
Result<CheckedInsert> insert_message_checked(SqliteStore& store, const ChatMessage& message, InsertOrigin origin);

}  // namespace corvetail::core
