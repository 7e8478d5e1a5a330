#pragma once
// What the background lane does when a download fails: a retry after its backoff, a deferral
// while the device cannot retry, or a park (transient after the 7th counted failure; "not found"
// when nobody holds it), each told to the interface as "media-searching".
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "app/downloads/lane_records.hpp"
#include "app/downloads/ledger/chunk_ledger.hpp"
#include "app/downloads/retries/holder_return.hpp"
#include "app/downloads/retries/retry_policy.hpp"
#include "app/downloads/sources/source_search.hpp"
#include "app/program/launch_args.hpp"
#include "app/state/state.hpp"

namespace corvetail::app::downloads {

using CidNames = std::set<std::string, std::less<>>;

/// The background lane's own records of failures and retries.
struct BackgroundBook {
  AttemptMap attempts;
  RetryMap retries;
  /// Taken from the queue since the set was last emptied: not admitted again.
  CidNames tried;
  /// Ended once with "ALL_PEERS_NOT_FOUND": the next one parks.
  CidNames not_found_once;
  /// Waiting for the report of a provider search, with the peer that was asked: the one its park
  /// waits for, when nobody is found.
  std::map<std::string, p2p::PeerId, std::less<>> dht_waiting;
  /// Asked of a holder because he came back: his "not found" is asked again before it counts.
  ReturnedHolderAsks asked_on_return;
};

struct InitFailed {
  std::string text;
  p2p::Duration took{};
};
struct Stuck {
  std::string note;
  std::uint64_t seconds = 0;
  std::uint64_t bytes_received = 0;
  std::uint64_t total_size = 0;
};
using BackgroundFailure = std::variant<InitFailed, Stuck>;

/// The flags the device gives: on a desktop (mode 0) all three are set.
DeviceFlags device_flags(const NetworkCost& cost, bool foreground);

/// `head_start`: a parked head start notes that no source has the complete file.
RetryVerdict handle_background_failure(std::string_view cid, const p2p::PeerId& peer, const BackgroundFailure& failure,
                                       bool fast, bool head_start, DeviceFlags device, const AppState& state, const EmitEvent& emit,
                                       BackgroundBook& book, p2p::Instant now);

/// Whether a failed preparation is also asked whole of every peer: at its first or second
/// retry, while a download small enough to come whole runs; never for a head start, whose whole
/// would be the full video.
bool whole_piece_retry_due(const RetryVerdict& verdict, bool head_start, const CidSet& small_running);

/// Nobody holds it: parked as not found (waiting for the peer `asked` and its other known
/// holders), told to the interface, out of the lanes' set.
void park_download_not_found(std::string_view cid, std::string_view reason, const std::optional<p2p::PeerId>& asked,
                             BackgroundBook& book, const AppState& state, const EmitEvent& emit);

/// The report of the provider search started for a download nobody near held: parked when it
/// found nobody, else queued again with the first provider to ask first.
void apply_not_found_outcome(ProviderReport report, BackgroundBook& book, std::deque<MediaGesture>& queue,
                             const AppState& state, const EmitEvent& emit);

/// What a stall line ends with: " · sin peticiones en el cable", or " · peticiones sin respuesta
/// desde hace {s} s" with the whole seconds since the oldest request of the cid went out.
std::string format_stalled_requests_note(const ChunkLedger& ledger, std::string_view cid, p2p::Instant now);

/// An initialisation failure that came within 8 whole seconds and not by a time-out.
bool fast_failure(std::string_view text, p2p::Duration took);

}  // namespace corvetail::app::downloads
