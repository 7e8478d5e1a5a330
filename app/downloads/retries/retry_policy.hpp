#pragma once
// When a failed download of a lane is tried again: a counted failure waits out a backoff (the
// background lane: 15, 30, 60, 120 s, or 0 and 3 s for the first two fast failures, and parks at
// the 7th; the express lane: always 15 s, parking at the 9th failure without a running source
// search), a failure while the device is offline or in the background counts nothing and waits
// until it is back. A count older than 1800 s is forgotten. Each lane owns its two maps and
// uses them on its own task, without locks.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::downloads {

inline constexpr auto kAttemptMemory = std::chrono::seconds(1800);
inline constexpr std::uint32_t kBackgroundAttemptsMax = 6;
inline constexpr std::uint32_t kExpressStallsMax = 8;
inline constexpr std::uint64_t kExpressRetrySecs = 15;
inline constexpr std::uint64_t kParkedRetrySecs = 1200;

enum class LaneKind : std::uint8_t { Express = 0, Background = 1 };

/// The device flags that matter to a retry: only `foreground` and `online` together allow one.
struct DeviceFlags {
  bool foreground = true;
  bool unmetered = true;
  bool online = true;
  bool may_retry() const { return foreground && online; }
  /// "sin red" when in the foreground (so offline), else "segundo plano".
  std::string_view held_cause() const { return foreground ? "sin red" : "segundo plano"; }
};

struct AttemptRecord {
  std::uint32_t failures = 0;
  std::uint32_t stalls = 0;
  p2p::Instant stamp{};
};

struct RetryEntry {
  p2p::Instant due{};
  p2p::PeerId peer;
  std::uint32_t attempt = 0;
  bool deferral_logged = false;
};

using AttemptMap = std::map<std::string, AttemptRecord, std::less<>>;
using RetryMap = std::map<std::string, RetryEntry, std::less<>>;

struct RetryVerdict {
  enum class Kind : std::uint8_t { Retry = 0, Deferred = 1, Exhausted = 2 };
  Kind kind = Kind::Retry;
  std::uint32_t attempt = 0;
  std::uint64_t delay_secs = 0;  // Retry only
  bool operator==(const RetryVerdict&) const = default;
};

/// Whether a failure's words say its answer did not come in time, in whichever case they come
/// ("meta request timed out", a request's "Timeout"): a holder slow to answer, not one without it.
bool failure_timed_out(std::string_view text);

/// Decides on one failure of `cid` and writes both maps. `Exhausted` has removed both records;
/// the caller parks the download. `fast` only shortens the background lane's first two delays;
/// `search_running` only matters to the express lane.
RetryVerdict decide_retry(LaneKind lane, std::string_view cid, const p2p::PeerId& peer, bool fast, bool search_running,
                          DeviceFlags device, AttemptMap& attempts, RetryMap& retries, p2p::Instant now);

/// The due entries, taken out in due order (then content id order), while the device allows a
/// retry; otherwise none, each held entry logged once under `tag`.
std::vector<std::pair<std::string, RetryEntry>> take_due_retries(RetryMap& retries, DeviceFlags device,
                                                                 p2p::Instant now, std::string_view tag);

/// The earliest due instant later than `after` (every entry when `include_all`, else only those
/// still ahead); none when there is none.
std::optional<p2p::Instant> earliest_retry_after(const RetryMap& retries, bool include_all, p2p::Instant after);

/// The retries waiting for `peer` (the one each was to ask first, or a holder `holds` names for
/// its content id), taken out in content id order while the device allows a retry: a holder that
/// came back is asked again at once rather than after the backoff his absence earned. Entries
/// already due are left to `take_due_retries`.
std::vector<std::pair<std::string, RetryEntry>> take_retries_awaiting(
    RetryMap& retries, DeviceFlags device, const p2p::PeerId& peer,
    const std::function<bool(std::string_view cid)>& holds, p2p::Instant now);

/// A seek into a download waiting for its retry starts it at once: the entry taken out of the map
/// (the caller queues its peer and the cid at the front) and the line to log.
std::optional<std::pair<RetryEntry, std::string>> retry_cut(RetryMap& retries, std::string_view cid,
                                                            std::string_view tag, p2p::Instant now);

}  // namespace corvetail::app::downloads
