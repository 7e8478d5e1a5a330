/*
 * Applies a local change to the replica in memory: it validates, advances the device's counter,
 * merges under the shared rule and answers the row to store. After merging records from elsewhere,
 * `catch_up_lamport` lifts the counter to the map's highest time.
 */
#include "core/account_state/account_replica.hpp"

#include <algorithm>

namespace corvetail::core {

PchatResult<std::optional<RecordV1>> replica_write(AccountReplica& replica, std::string_view key,
                                                   const std::optional<Bytes>& value, std::int64_t now_s) {
  if (!is_acct_key(key)) return tl::unexpected(RecordError::BadFormat);
  if (value && value->size() > kAcctValueMaxBytes) return tl::unexpected(RecordError::TooLarge);

  const auto found = replica.map.records.find(key);
  // A copy, because the merge below may overwrite the record `found` points to.
  const std::optional<AcctRecord> before =
      found == replica.map.records.end() ? std::nullopt : std::optional<AcctRecord>(found->second);
  // With a counter of 5 and a highest time of 9 in the map, the new record gets 10.
  const std::uint64_t base = std::max(replica.lamport, replica.map.seen_lamport);
  replica.lamport = base >= kAcctLamportCeiling ? kAcctLamportCeiling : base + 1;

  acct_merge(replica.map, key, AcctRecord{value, replica.lamport, replica.device, now_s});
  // The lookup cannot miss: the merge either inserted the key or left a record under it.
  const AcctRecord& now_held = replica.map.records.find(key)->second;
  if (before && *before == now_held) return std::nullopt;
  return acct_row(key, now_held);
}

void catch_up_lamport(AccountReplica& replica) {
  replica.lamport = std::max(replica.lamport, replica.map.seen_lamport);
}

}  // namespace corvetail::core
