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
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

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

/// [start, end) byte pair, as the seek router keeps them.
using ByteRange = std::pair<std::uint64_t, std::uint64_t>;

// ---- Query answers ---------------------------------------------------------------------------

enum class PieceAttachError : std::uint8_t {
  NotTheUrgentRequest = 0,
  TooManyPieces = 1,
  TooManyBytes = 2,
  BadPiece = 3,
};

/// [start, end) of a chunk asked of, or just answered by, `source`.
struct ChunkHolder {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  p2p::PeerId source;
  bool operator==(const ChunkHolder&) const = default;
};

struct SentRequest {
  std::string cid;
  std::uint64_t chunk_index = 0;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool partial = false;
  std::uint8_t lane = kLaneOther;
  std::uint8_t urgency = kUrgencyBackground;
};

/// A source the mute sweep found silent: its open sent requests and what it has started.
struct SourceSnapshot {
  p2p::PeerId source;
  std::vector<SentRequest> requests;
  Duration silence{};
  std::uint64_t started_count = 0;
  std::uint64_t started_bytes = 0;
};

/// A download as the media server shows it: one rate figure per source (in first-seen order),
/// the whole chunks on the wire, the chunks that just arrived and the parallelism.
struct DownloadStatus {
  struct OnWire {
    std::uint64_t chunk_index = 0;
    std::uint64_t length = 0;
    double seconds_on_wire = 0.0;
    std::size_t source_index = 0;
    double progress_rate = 1.0;
  };
  std::vector<std::optional<double>> sources;
  std::vector<OnWire> requests;
  std::vector<std::uint64_t> just_arrived;
  std::uint32_t parallelism = 1;
};

/// One reported source, copied out under the mutex and formatted after it.
struct SourceRow {
  bool measured = false;
  double rate = 0.0;
  p2p::PeerId source;
  double planning_rate = 1.0;
  std::uint64_t in_flight_count = 0;
  std::uint64_t on_wire_bytes = 0;
  std::uint64_t express_count = 0;
  std::uint64_t background_count = 0;
  std::uint64_t other_count = 0;
  std::uint32_t window = 0;
  std::uint32_t cap = 0;
  std::uint32_t expired_count = 0;
  std::uint32_t late_count = 0;
  bool mute = false;
};

/// The periodic report's lines. The caller writes `orphans` and `still_on_wire` as warnings,
/// then `mute`, `dropped_late` and `rows` as information, each list in its order.
struct LedgerReport {
  std::vector<std::string> rows;
  std::vector<std::string> orphans;
  std::vector<std::string> dropped_late;
  std::vector<std::string> still_on_wire;
  std::vector<std::string> mute;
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
  /// The length asked by an open request; none when it is not open.
  std::optional<std::uint64_t> ledger_request_length(std::uint64_t request_id) const;

  // ---- Endings: reply and failure accounting per source ---------------------------------------
  /// A reply ended the request: `bytes` is its data length (0 for a reply without data) and
  /// `note_reply` whether a lane still waits for it (then an express or background reply leaves a
  /// note for the lane to take). None when the request is no longer open.
  std::optional<ReplyOutcome> ledger_on_reply(std::uint64_t request_id, std::uint64_t bytes, Instant now,
                                              bool note_reply);
  void ledger_on_failure(std::uint64_t request_id, Instant now);

  // ---- Queries of the lanes and the media server ------------------------------------------------
  // A reply note counts as recent while at most 4 whole seconds old.
  std::optional<Instant> ledger_last_reply_at(std::string_view cid) const;
  /// How long the cid has waited: since its earliest sent open request, or its last reply when
  /// later; none while nothing of it was sent.
  std::optional<Duration> ledger_wait_since(std::string_view cid, Instant now) const;
  /// Since the cid's earliest sent open request; none while nothing of it is on the wire.
  std::optional<Duration> ledger_oldest_pending_age(std::string_view cid, Instant now) const;
  /// The sources of the cid's sent requests that are past their due time and still unanswered.
  std::set<p2p::PeerId> ledger_overdue_sources(std::string_view cid, Instant now) const;
  /// Chunks with an open request or a recent reply note.
  std::set<std::uint64_t> ledger_chunks_in_flight(std::string_view cid, Instant now) const;
  /// Per chunk, the ranges asked (open requests first) and just answered (recent notes).
  std::map<std::uint64_t, std::vector<ChunkHolder>> ledger_chunk_holders(std::string_view cid, Instant now) const;
  std::vector<p2p::PeerId> ledger_sources_for_chunk(std::string_view cid, std::uint64_t chunk_index) const;
  /// True for a peer the ledger does not know.
  bool ledger_source_healthy(const p2p::PeerId& peer, Instant now) const;
  /// Whether requests sent to the source are still within their deadline.
  bool ledger_source_within_deadline(const p2p::PeerId& peer, Instant now) const;
  /// A healthy source with sent requests all still in time: left out of new candidate lists.
  bool ledger_source_busy(const p2p::PeerId& peer, Instant now) const;
  /// The chunk of the cid's urgent request while it is within its time.
  std::optional<std::uint64_t> ledger_urgent_in_time(std::string_view cid, Instant now) const;
  /// Adds up to 5 pieces (each inside one chunk, 4 MiB with the urgent request) to the source
  /// serving the cid's urgent request, without admission; (source, id, timeout) per piece, for
  /// the caller to send.
  tl::expected<std::vector<Opened>, PieceAttachError> ledger_attach_pieces(
      const p2p::PeerId& urgent_source, std::uint64_t urgent_request_id, std::string_view cid,
      const std::vector<std::pair<std::uint64_t, std::uint64_t>>& pieces, Instant now);
  /// The healthy sources of the cid's sent requests of the express or background lane, only
  /// those of chunks that overlap `ranges` when given.
  std::set<p2p::PeerId> ledger_serving_sources(std::string_view cid,
                                               const std::optional<std::vector<ByteRange>>& ranges,
                                               Instant now) const;
  /// Marks mute every source that has gone without progress longer than its expected time
  /// (window 1); the sources newly found mute.
  std::vector<SourceSnapshot> ledger_mute_sweep(Instant now);
  /// The peer connected again. What his absence earned goes: his run of failures with its
  /// backoff and his mute mark. So does what was measured of him before, when he served nothing
  /// within the sample window: his link may have changed while he was away, and he starts again
  /// as a source never measured, from the initial window.
  void ledger_source_back(const p2p::PeerId& peer, Instant now);
  DownloadStatus ledger_download_status(std::string_view cid, Instant now, bool optimistic) const;

  // ---- Late reserve and closed content ids -------------------------------------------------------
  // Late chunks are kept 120 s, 64 MiB in all; a closed content id keeps none for 120 s. Each
  // operation first drops what expired, logs every dropped chunk after the mutex is released and
  // answers the drops as well.
  std::vector<LateDrop> ledger_park_late_chunk(LateChunk chunk, Instant now);
  /// Every late chunk of the content id, oldest first; the content id is open again.
  std::vector<LateChunk> ledger_take_late_chunks(std::string_view cid, Instant now);
  /// The download ended, was cancelled or its chunk is on disk: its late chunks, reply notes and
  /// last reply go, and it keeps no late chunk for 120 s.
  std::vector<LateDrop> ledger_close_cid(std::string_view cid, LateDropReason reason, Instant now);

  // ---- Expiry sweep -------------------------------------------------------------------------------
  // The sweep marks expired every in-flight entry whose due time has come, halving each losing
  // source's window once per loss episode (logged after the mutex is released). An entry is
  // marked once, by whichever sweep comes first: a chunk reply, the lanes' re-dispatch or the
  // periodic report. So the sweep keeps the still-open requests it found for both the lanes and
  // the report, each of which takes its own share; a request that ends first leaves both. The
  // entries stay in flight: a later reply or failure still ends them.

  /// Runs the sweep, keeping what it finds for the lanes and the report.
  void ledger_collect_expired(Instant now);
  /// Runs the sweep, then takes the lanes' notes: every request expired since their last take
  /// and still open, in the order the sweeps found them.
  std::vector<ExpiryNote> ledger_take_expired(Instant now);

  // ---- Periodic report (every 10 s) ---------------------------------------------------------------
  /// Runs the sweeps that have no event of their own (expiry, mute, late chunks, old reply notes
  /// and last replies, orphan requests, forgotten sources) and describes every source active since
  /// the previous report, whose period counters start again. Its requests still on the wire are
  /// those expired since the previous report, by any sweep, and still open.
  LedgerReport ledger_source_report(Instant now);

 private:
  enum class ExpiryReader : std::uint8_t { None, Lanes, Report };
  /// The expiry sweep; then the notes of `reader`'s list, which empties.
  std::vector<ExpiryNote> sweep_expired(Instant now, ExpiryReader reader);

  LedgerTuning tuning_;
  Instant epoch_;
  mutable std::mutex mutex_;
  LedgerState state_;
};

}  // namespace corvetail::app::downloads
