#pragma once
// The account state as a map of records with Lamport clocks, and the merge rule that every
// device applies alike, so that all devices that saw the same records hold the same map.
//
// Keys are 1 to 256 bytes of printable ASCII without space, ordered by their bytes. A record
// without a value is a deletion (a tombstone) and merges like any other. Three key classes
// decide a clash: counter keys ("read/…", "set/inbox_epoch") keep the larger 8-byte signed
// number, group-key keys ("gkey/…") the larger leading 32-bit key version, and every other key
// follows the ordinary chain: Lamport time, then device, then live over deleted, then value
// bytes, then wall time.
//
// Lamport times stop at 2^63 − 1: the store keeps them in a signed column, and a record read
// from the nodes above that is refused, so that one faulty device cannot push every clock of
// the account to where no later write can beat it.
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/account_state.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::core {

inline constexpr std::size_t kAcctKeyMaxBytes = 256;
inline constexpr std::size_t kAcctValueMaxBytes = 65'536;
inline constexpr std::uint64_t kAcctLamportCeiling = std::numeric_limits<std::int64_t>::max();

struct AcctRecord {
  std::optional<Bytes> value;  ///< none: deleted
  std::uint64_t lamport = 0;
  std::uint64_t device = 0;
  std::int64_t wall_s = 0;

  bool deleted() const { return !value.has_value(); }
  bool operator==(const AcctRecord&) const = default;
};

struct AcctMap {
  std::map<std::string, AcctRecord, std::less<>> records;
  /// The largest Lamport time taken in; only grows.
  std::uint64_t seen_lamport = 0;
};

enum class AcctKeyClass : std::uint8_t { Ordinary, Counter, GroupKey };

/// 1 to 256 bytes, each 0x21 to 0x7E.
bool is_acct_key(std::string_view key);
AcctKeyClass acct_key_class(std::string_view key);

/// The merge rule: whether `incoming` replaced what the map held under `key` (or was new).
bool acct_merge(AcctMap& map, std::string_view key, const AcctRecord& incoming);
/// Merges every record of `source` in key order; the keys taken, in that order.
std::vector<std::string> acct_merge_all(AcctMap& target, const AcctMap& source);

struct PageMergeResult {
  std::uint64_t refused = 0;
  std::vector<std::string> taken;  ///< in page order
};
/// Admits and merges the records of one page read from the nodes. Refused and counted: a bad
/// key, a deletion that carries a value, a value over 65,536 bytes, a Lamport time over the
/// ceiling.
PageMergeResult merge_page_records(AcctMap& map, std::span<const RecordV1> records);

/// The stored and published form of a record and back; a deleted row gives no value, whatever
/// it holds. `RecordV1` keeps the Lamport time in a signed field, which the ceiling keeps
/// non-negative for every admitted record.
RecordV1 acct_row(std::string_view key, const AcctRecord& record);
AcctRecord acct_record_of(const RecordV1& row);

}  // namespace corvetail::core
