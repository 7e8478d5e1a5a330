#pragma once
// The chunk ledger's records: the book of every chunk request this node has open towards other
// peers, and what it learned of each source from them.
//
// Two clocks. Records about one request (its opening, sending, reply notes, late chunks, closed
// content ids) carry monotonic instants. Everything kept per source, and the deadlines of urgent
// watches, is kept on the ledger clock: the time elapsed since the ledger was created (an instant
// before that counts as zero). An absent time is std::nullopt, never zero.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "app/downloads/partial/chunk_bitmap.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::app::downloads {

using p2p::Duration;
using p2p::Instant;

/// A request's or a download's lane, as the byte the records carry.
inline constexpr std::uint8_t kLaneExpress = 0;
inline constexpr std::uint8_t kLaneBackground = 1;
inline constexpr std::uint8_t kLaneOther = 2;
/// "exprés", "fondo", or "otro" for any other value.
std::string_view lane_label(std::uint8_t lane);

/// Urgency of a request: 0 needed now ... 4 background (and untracked requests).
inline constexpr std::uint8_t kUrgencyNow = 0;
inline constexpr std::uint8_t kUrgencyBackground = 4;

/// The most sources the ledger keeps: candidate lists come from what other peers announce.
inline constexpr std::size_t kLedgerSourcesMax = 4096;

struct LedgerTuning {
  std::optional<std::uint32_t> max_hedges = 1;  // none: no hedging and no standby marks
  Duration window_horizon = std::chrono::seconds(2);
  Duration base_latency = std::chrono::seconds(1);
  Duration min_timeout = std::chrono::seconds(5);
  Duration max_timeout = std::chrono::seconds(55);
  Duration stall_min = std::chrono::seconds(5);
  Duration stall_max = std::chrono::seconds(10);
  Duration sample_window = std::chrono::seconds(30);
  Duration backoff_base = std::chrono::milliseconds(500);
  Duration backoff_max = std::chrono::seconds(8);
  Duration express_yield = std::chrono::seconds(2);
  std::uint64_t chunk_size = kChunkSize;
  double rate_smoothing = 0.3;
  std::uint64_t min_sample_bytes = 524'288;
  double assumed_rate = 1'000'000.0;
  double timeout_rate = 250'000.0;
  double timeout_factor = 2.0;
  std::uint64_t max_in_flight = 32;
  std::uint32_t max_window = 8;
  std::uint32_t min_window = 1;
  std::uint32_t initial_window = 2;
  bool slow_start = true;
  bool standby_marks = true;
};

enum class AdmissionVerdict : std::uint8_t {
  WindowFull = 0,
  ShareUsedUp = 1,
  BusyUrgent = 2,
  HeldForUrgent = 3,
  TooManyOpen = 4,
  BackingOff = 5,
  Admitted = 6,
};

/// Why a source's window changed; `Unchanged` writes no line.
enum class WindowChange : std::uint8_t { SlowStart = 0, Grow = 1, Expiry = 2, Failure = 3, Mute = 4, Unchanged = 5 };
/// "arranque", "sube", "caducidad", "fallo", "muda"; empty for `Unchanged`.
std::string_view window_change_label(WindowChange change);

/// For a hedge request: the urgent request it backs up.
struct HedgeOf {
  bool hedging = false;
  std::uint64_t request_id = 0;
  bool operator==(const HedgeOf&) const = default;
};

/// A source's record of one of its open requests. Its start is `started_at`, or `queued_at`
/// while it has not gone on the wire; its due time is start + `timeout`.
struct InFlightEntry {
  HedgeOf hedge_of;
  Duration queued_at{};
  Duration timeout{};
  Duration eta{};
  std::optional<Duration> started_at;
  std::uint64_t bytes = 0;
  double timeout_rate = 1.0;
  std::uint64_t count_ahead = 0;
  std::uint64_t bytes_ahead = 0;
  double load_at_start = 0.0;
  bool expired = false;
  std::uint8_t lane = kLaneOther;
  std::uint8_t urgency = kUrgencyBackground;

  Duration start() const { return started_at.value_or(queued_at); }
  Duration due() const { return start() + timeout; }
};

/// One second of throughput samples, with the estimate from before its first one.
struct RateBucket {
  bool prior_measured = false;
  double prior_rate = 0.0;
  Duration start{};
  double sum = 0.0;
  std::uint32_t count = 0;
};

struct SourceState {
  explicit SourceState(const LedgerTuning& tuning, Instant created)
      : tuning(tuning), window(std::max<std::uint32_t>(tuning.initial_window, 1)), slow_start(tuning.slow_start),
        last_request_at(created) {}

  LedgerTuning tuning;
  bool measured = false;
  double rate = 0.0;
  std::deque<std::pair<Duration, double>> rate_samples;
  std::deque<RateBucket> rate_buckets;
  std::optional<Duration> express_refused_at;
  std::optional<Duration> last_failure_at;
  std::uint64_t standby_request = 0;
  std::optional<Duration> standby_until;
  std::map<std::uint64_t, InFlightEntry> in_flight;
  std::uint32_t window;
  bool slow_start;
  std::uint32_t failures = 0;
  Instant last_request_at;
  bool active = false;
  Duration start_mark{};
  double wire_load = 0.0;
  std::optional<Duration> last_progress_at;
  std::optional<Duration> mute_since;
  std::optional<Duration> last_service_at;
  Duration last_service_time{};
  std::optional<Duration> shrink_mark;
  std::uint64_t acked_bytes = 0;
  std::uint32_t expired_count = 0;
  std::uint32_t late_count = 0;
};

struct ChunkRequest {
  std::string cid;
  Instant opened_at;
  std::optional<Instant> sent_at;
  p2p::PeerId source;
  std::uint64_t chunk_index = 0;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool partial = false;
  std::uint8_t lane = kLaneOther;
  std::uint8_t urgency = kUrgencyBackground;
};

/// The request a lane wants opened. `partial`: the range is not exactly one whole aligned chunk
/// of the object; `hedge`: it duplicates a late urgent request at another source.
struct ChunkRequestSpec {
  std::string cid;
  std::uint64_t chunk_index = 0;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint8_t lane = kLaneBackground;
  std::uint8_t urgency = kUrgencyBackground;
  bool partial = false;
  bool hedge = false;
};

struct Opened {
  p2p::PeerId source;
  std::uint64_t request_id = 0;
  Duration timeout{};
};
/// `healthy_refusal`: a refusing candidate is healthy, so waiting for it may pay.
struct Refused {
  bool healthy_refusal = false;
  AdmissionVerdict verdict = AdmissionVerdict::Admitted;
};
using OpenOutcome = std::variant<Opened, Refused>;

/// The latest urgency-0 request of a content id and the peers standing by for it.
struct UrgentWatch {
  std::vector<p2p::PeerId> standby;
  std::vector<std::uint64_t> hedges;
  std::uint64_t request_id = 0;
  std::uint64_t chunk_index = 0;
  p2p::PeerId source;
};

/// A reply recorded by the network task that no lane has taken yet. `overdue`: how long after
/// the request's due time it came; none when in time.
struct ReplyNote {
  Instant replied_at;
  std::optional<Duration> overdue;
  std::uint64_t chunk_index = 0;
  p2p::PeerId source;
  bool partial = false;
};
/// (cid, offset, length) of the request a note answers.
using ReplyKey = std::tuple<std::string, std::uint64_t, std::uint64_t>;

/// Why a late chunk was dropped, and the text the log shows.
enum class LateDropReason : std::uint8_t {
  OnDisk = 0,          // "ya en disco"
  Finished = 1,        // "descarga terminada"
  Cancelled = 2,       // "cancelada"
  ReserveFull = 3,     // "reserva llena"
  ExpiredInReserve = 4,  // "caducó en la reserva"
};
std::string_view late_drop_text(LateDropReason reason);

/// A reply that came when no lane expected it any more, kept for a lane that needs it later.
/// `overdue`: what `ledger_take_request` answered for it.
struct LateChunk {
  std::string cid;
  Bytes data;
  Instant stored_at;
  std::optional<Duration> overdue;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  p2p::PeerId source;
  std::uint8_t lane = kLaneOther;
};

struct LateDrop {
  std::string cid;
  std::uint64_t chunk_index = 0;
  LateDropReason reason = LateDropReason::OnDisk;
  bool operator==(const LateDrop&) const = default;
};

/// Everything behind the ledger's one mutex. A request id is in `requests` exactly when it is in
/// the `by_cid` set of its cid and chunk index. Ids are 1, 2, 3, ... in opening order; 0 means
/// "no request". The two lists of expired requests hold only open requests: an id leaves them
/// when its request ends.
struct LedgerState {
  std::unordered_map<std::uint64_t, ChunkRequest> requests;
  std::map<std::string, std::map<std::uint64_t, std::set<std::uint64_t>>, std::less<>> by_cid;
  std::unordered_map<p2p::PeerId, SourceState> sources;
  std::map<std::string, UrgentWatch, std::less<>> urgent_watches;
  std::map<ReplyKey, ReplyNote> reply_notes;
  std::map<std::string, Instant, std::less<>> last_reply;
  std::uint64_t next_request_id = 0;
  std::deque<LateChunk> late_reserve;  // oldest first
  std::uint64_t reserve_bytes = 0;     // data bytes in `late_reserve`
  std::map<std::string, std::pair<LateDropReason, Instant>, std::less<>> closed_cids;
  // Requests an expiry sweep found past their due time, in the order found, that the lanes'
  // re-dispatch, respectively the periodic report, has not taken yet: every sweep feeds both,
  // whoever runs it.
  std::vector<std::uint64_t> expired_for_lanes;
  std::vector<std::uint64_t> expired_for_report;
};

/// A request past its due time, as the timeout lines show it.
struct ExpiryNote {
  std::string cid;
  Duration timeout{};
  p2p::PeerId source;
  std::uint64_t chunk_index = 0;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t count_ahead = 0;
  std::uint64_t bytes_ahead = 0;
  double timeout_rate = 1.0;
  bool partial = false;
  std::uint8_t lane = kLaneOther;
  std::uint8_t urgency = kUrgencyBackground;
};
/// The note of `request` at its source's `entry`.
ExpiryNote expiry_note_of(const ChunkRequest& request, const InFlightEntry& entry);

/// The log lines an operation composed under the mutex, written after it is released.
struct LedgerLogLine {
  bool warning = false;
  std::string text;
};
void flush_ledger_log_lines(const std::vector<LedgerLogLine>& lines);

}  // namespace corvetail::app::downloads
