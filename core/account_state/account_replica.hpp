#pragma once
// The replica in memory and the write rule of a local change. The store side (loading,
// saving, the settings that go with it) is `core/store/account_replica_slot.hpp`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/account_state/acct_map.hpp"
#include "core/records/pchat_record_error.hpp"

namespace corvetail::core {

struct AccountReplica {
  AcctMap map;
  std::uint64_t device = 0;   ///< this device's id
  std::uint64_t lamport = 0;  ///< this device's counter
};

/// The write rule for a value or a deletion (`value` none) at `now_s`. Refuses a bad key
/// (BadFormat) and a value over 65,536 bytes (TooLarge) without raising the counter; otherwise
/// raises it (at most to the ceiling, where it stays) and merges the new record. Answers the
/// row to store, or none when the record under the key did not change (a smaller counter or
/// group-key value loses to the one held).
PchatResult<std::optional<RecordV1>> replica_write(AccountReplica& replica, std::string_view key,
                                                   const std::optional<Bytes>& value, std::int64_t now_s);

/// The counter after a read state was merged: never behind a record in the map.
void catch_up_lamport(AccountReplica& replica);

}  // namespace corvetail::core
