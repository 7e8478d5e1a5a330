#pragma once
// The media retractions recorded for the Lethe role (`lethe_retractions`): which author
// withdrew which content id, the signal that ordered it (kept as proof), and whether that
// signal was verified. Only verified rows stop the ingest. Synchronous.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

struct LetheRetraction {
  std::string cid;
  Bytes by_peer;  // the author's peer id in its byte form
  std::string message_id;
  std::string group_id;
  Bytes signal;  // the encoded signal as received
  bool verified = false;
  std::int64_t retracted_at = 0;
  bool operator==(const LetheRetraction&) const = default;
};

/// Records a retraction at the current time. For a (cid, author) pair already recorded, a
/// verified retraction replaces the row; an unverified one replaces only an unverified row,
/// so it never weakens a verified one.
Result<void> upsert_lethe_retraction(SqliteStore& store, std::string_view cid, ByteView by_peer,
                                     std::string_view message_id, std::string_view group_id, ByteView signal,
                                     bool verified);

/// Whether this author's verified retraction of the id is recorded; a database error reads as
/// false, so a store fault lets the id in rather than refusing it.
bool is_retraction_verified(SqliteStore& store, std::string_view cid, ByteView by_peer);

/// Every row, in no defined order.
Result<std::vector<LetheRetraction>> list_lethe_retractions(SqliteStore& store);

}  // namespace corvetail::core
