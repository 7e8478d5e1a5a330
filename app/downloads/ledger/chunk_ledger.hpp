#pragma once
// ChunkLedger: the process-wide book of the chunk requests this node has open towards other
// peers. The lanes ask it which candidate source gets the next request (by each source's
// admission window and estimated completion), it gives the request an id and a timeout, the
// network task tells it when the request goes on the wire and how it ends, and every source
// learns from those endings (throughput, window, failures).
//
// One mutex guards all of its state; every operation takes it once, never waits or takes another
// lock while holding it, and writes its log lines only after releasing it. Nothing runs by
// itself: every operation gets `now` from its caller (the runtime's timer source), so the ledger
// can be driven by hand. It lives as long as the process and is never persisted.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/downloads/ledger/ledger_records.hpp"

namespace corvetail::app::downloads {

/// What the network task learns when a reply ends a request. `overdue`: from the source's
/// accounting; none when the source had no state or no entry for the request.
struct ReplyOutcome {
  std::string cid;
  std::optional<Instant> sent_at;
  std::optional<Duration> overdue;
  p2p::PeerId source;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool partial = false;
  std::uint8_t lane = kLaneOther;
};

class ChunkLedger {
 public:
  /// `epoch` (normally the creation instant) is where the ledger clock starts.
  explicit ChunkLedger(Instant epoch, LedgerTuning tuning = {}) : tuning_(tuning), epoch_(epoch) {}
  ChunkLedger(const ChunkLedger&) = delete;
  ChunkLedger& operator=(const ChunkLedger&) = delete;

  const LedgerTuning& tuning() const { return tuning_; }
  /// `now` on the ledger clock; zero for an instant before the epoch.
  Duration ledger_time(Instant now) const { return now > epoch_ ? now - epoch_ : Duration::zero(); }

  // ---- Requests: open, sent, taken, counted ----------------------------------------------------
  /// Chooses among `candidates` (in order; a source already asked for the chunk is skipped) the
  /// admitted one with the earliest completion estimate, and opens the request there.
  OpenOutcome ledger_open_request(const std::vector<p2p::PeerId>& candidates, const ChunkRequestSpec& spec,
                                  Instant now);
  /// The network task wrote a chunk request: stamps it sent. Id 0 registers a request no lane
  /// opened (lane other, urgency 4); the answer is the request's id, new for id 0.
  std::uint64_t ledger_mark_sent(std::uint64_t request_id, const p2p::PeerId& source, std::string_view cid,
                                 std::uint64_t offset, std::uint64_t length, Instant now);
  /// A lane processes a reply's bytes: removes the reply's note and answers how long after its due
  /// time it came (none when in time or when no note matched). A whole aligned chunk also takes a
  /// whole-chunk note of the same offset recorded under another length.
  std::optional<Duration> ledger_take_request(std::string_view cid, std::uint64_t offset, std::uint64_t length);
  /// Open requests of `lane`, those of `except_cid` left out.
  std::uint64_t ledger_count_in_flight(std::uint8_t lane, std::optional<std::string_view> except_cid = {}) const;
  std::uint64_t ledger_requests_for_cid(std::string_view cid) const;

  // ---- Endings: reply and failure accounting per source ---------------------------------------
  /// A reply ended the request: `bytes` is its data length (0 for a reply without data) and
  /// `note_reply` whether a lane still waits for it (then an express or background reply leaves a
  /// note for the lane to take). None when the request is no longer open.
  std::optional<ReplyOutcome> ledger_on_reply(std::uint64_t request_id, std::uint64_t bytes, Instant now,
                                              bool note_reply);
  void ledger_on_failure(std::uint64_t request_id, Instant now);

 private:
  LedgerTuning tuning_;
  Instant epoch_;
  mutable std::mutex mutex_;
  LedgerState state_;
};

}  // namespace corvetail::app::downloads
