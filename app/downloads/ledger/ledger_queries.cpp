// What the lanes, the download jobs and the media server ask the ledger, and the two changes made
// on the side of a query: pieces attached to an urgent request and the mute sweep.
#include <algorithm>

#include "app/downloads/ledger/chunk_ledger.hpp"
#include "app/downloads/ledger/ledger_state.hpp"
#include "app/downloads/ledger/source_accounting.hpp"
#include "app/downloads/ledger/source_state.hpp"

namespace corvetail::app::downloads {
namespace {

constexpr std::size_t kAttachPiecesMax = 5;
constexpr std::uint64_t kAttachBytesMax = 4'194'304;
// Inclusive: a note 4 whole seconds old still counts as recent, one of 5 does not.
constexpr std::int64_t kRecentNoteSeconds = 4;

// Keys order by content id, then offset, then length, so starting at (cid, 0, 0) and stopping at
// the first other id reads just this id's notes. The caller holds the mutex.
template <class Visit>
void for_each_recent_note(const LedgerState& state, std::string_view cid, Instant now, Visit visit) {
  for (auto it = state.reply_notes.lower_bound(ReplyKey{std::string(cid), 0, 0});
       it != state.reply_notes.end() && std::get<0>(it->first) == cid; ++it) {
    if (whole_seconds_since(it->second.replied_at, now) <= kRecentNoteSeconds) visit(it->first, it->second);
  }
}

template <class Visit>
void for_each_open_request(const LedgerState& state, std::string_view cid, Visit visit) {
  // Ids come from an index, and one without a request record is skipped.
  for (auto id : request_ids_of_cid(state, cid)) {
    if (auto found = state.requests.find(id); found != state.requests.end()) visit(id, found->second);
  }
}

// Ranges are half-open byte ranges. Testing for an empty range first also keeps `range.second - 1`
// from wrapping at 0. With chunk size S, the range [S, 2S) touches chunk 1 only, since (2S - 1) /
// S is 1.
bool chunk_overlaps(std::uint64_t chunk, const std::vector<ByteRange>& ranges) {
  return std::any_of(ranges.begin(), ranges.end(), [&](const ByteRange& range) {
    return range.first < range.second && range.first / kChunkSize <= chunk && chunk <= (range.second - 1) / kChunkSize;
  });
}

// Entries that have not started are ignored; the result is empty when none has.
std::optional<Duration> earliest_start(const SourceState& source) {
  std::optional<Duration> earliest;
  for (const auto& [id, entry] : source.in_flight) {
    if (entry.started_at) earliest = earliest ? std::min(*earliest, *entry.started_at) : *entry.started_at;
  }
  return earliest;
}

// The windowed figures over the source's one-second rate buckets of the last `sample_window`.
std::optional<double> rate_figure(const SourceState& source, Duration now, bool optimistic) {
  // The mean is weighted by samples. Buckets of sum 30 with 3 samples and then sum 20 with 1
  // sample give 50 / 4 = 12.5. The optimistic figure takes the newest bucket's own mean if higher,
  // here 20; the other takes the rate known before the oldest bucket if higher, so a prior rate of
  // 15 gives 15.
  double sum = 0.0;
  std::uint64_t count = 0;
  const RateBucket* oldest = nullptr;
  const RateBucket* newest = nullptr;
  for (const auto& bucket : source.rate_buckets) {
    if (bucket.start + source.tuning.sample_window < now) continue;
    // The first bucket kept is taken as the oldest and the last as the newest, so the buckets must
    // be stored in time order.
    if (!oldest) oldest = &bucket;
    newest = &bucket;
    sum += bucket.sum;
    count += bucket.count;
  }
  const double mean = sum / static_cast<double>(std::max<std::uint64_t>(count, 1));
  if (optimistic) {
    if (!newest) return std::nullopt;
    return std::max(mean, newest->sum / static_cast<double>(std::max<std::uint32_t>(newest->count, 1)));
  }
  // With no bucket left in the window, the last measured rate stands in. With buckets but no rate
  // measured before the oldest of them, there is no figure yet.
  if (!oldest) return source.measured ? std::optional<double>(source.rate) : std::nullopt;
  if (oldest->prior_measured) return std::max(mean, oldest->prior_rate);
  return std::nullopt;
}

}  // namespace

std::optional<Instant> ChunkLedger::ledger_last_reply_at(std::string_view cid) const {
  std::lock_guard lock(mutex_);
  auto found = state_.last_reply.find(cid);
  return found == state_.last_reply.end() ? std::nullopt : std::optional<Instant>(found->second);
}

// Counts from the earliest send among the open requests, or from the last reply if that came
// later. Sent at 10 s with a reply at 14 s, the wait at 20 s is 6 s. Empty when nothing open has
// been sent, and zero when `now` is not past the start.
std::optional<Duration> ChunkLedger::ledger_wait_since(std::string_view cid, Instant now) const {
  std::lock_guard lock(mutex_);
  std::optional<Instant> since;
  for_each_open_request(state_, cid, [&](std::uint64_t, const ChunkRequest& request) {
    if (request.sent_at && (!since || *request.sent_at < *since)) since = request.sent_at;
  });
  if (!since) return std::nullopt;
  if (auto last = state_.last_reply.find(cid); last != state_.last_reply.end() && last->second > *since) {
    since = last->second;
  }
  return now > *since ? now - *since : Duration::zero();
}

// Replies do not restart this age: an open request sent at 10 s is 10 s old at 20 s, whatever
// arrived in between.
std::optional<Duration> ChunkLedger::ledger_oldest_pending_age(std::string_view cid, Instant now) const {
  std::lock_guard lock(mutex_);
  std::optional<Instant> oldest;
  for_each_open_request(state_, cid, [&](std::uint64_t, const ChunkRequest& request) {
    if (request.sent_at && (!oldest || *request.sent_at < *oldest)) oldest = request.sent_at;
  });
  if (!oldest) return std::nullopt;
  return now > *oldest ? now - *oldest : Duration::zero();
}

std::set<p2p::PeerId> ChunkLedger::ledger_overdue_sources(std::string_view cid, Instant now) const {
  const Duration ledger_now = ledger_time(now);
  std::lock_guard lock(mutex_);
  std::set<p2p::PeerId> overdue;
  for_each_open_request(state_, cid, [&](std::uint64_t id, const ChunkRequest& request) {
    if (!request.sent_at) return;
    const auto* source = find_source(state_, request.source);
    if (!source) return;
    auto entry = source->in_flight.find(id);
    // Compares the due time directly, so a source counts as overdue even before a sweep has marked
    // the entry expired.
    if (entry != source->in_flight.end() && entry->second.due() <= ledger_now) overdue.insert(request.source);
  });
  return overdue;
}

std::set<std::uint64_t> ChunkLedger::ledger_chunks_in_flight(std::string_view cid, Instant now) const {
  std::lock_guard lock(mutex_);
  std::set<std::uint64_t> chunks;
  // The index also covers requests not yet sent. The recent notes added below keep a chunk listed
  // for a few seconds after its request has ended.
  if (auto found = state_.by_cid.find(cid); found != state_.by_cid.end()) {
    for (const auto& [chunk, ids] : found->second) chunks.insert(chunk);
  }
  for_each_recent_note(state_, cid, now, [&](const ReplyKey&, const ReplyNote& note) { chunks.insert(note.chunk_index); });
  return chunks;
}

std::map<std::uint64_t, std::vector<ChunkHolder>> ChunkLedger::ledger_chunk_holders(std::string_view cid,
                                                                                     Instant now) const {
  std::lock_guard lock(mutex_);
  std::map<std::uint64_t, std::vector<ChunkHolder>> holders;
  for_each_open_request(state_, cid, [&](std::uint64_t, const ChunkRequest& request) {
    // Holders carry half-open byte ranges, and one chunk can have several, from different pieces
    // or sources.
    holders[request.chunk_index].push_back({request.offset, request.offset + request.length, request.source});
  });
  for_each_recent_note(state_, cid, now, [&](const ReplyKey& key, const ReplyNote& note) {
    const auto offset = std::get<1>(key);
    holders[note.chunk_index].push_back({offset, offset + std::get<2>(key), note.source});
  });
  return holders;
}

std::vector<p2p::PeerId> ChunkLedger::ledger_sources_for_chunk(std::string_view cid, std::uint64_t chunk_index) const {
  std::lock_guard lock(mutex_);
  return sources_asked_for_chunk(state_, cid, chunk_index);
}

bool ChunkLedger::ledger_source_healthy(const p2p::PeerId& peer, Instant now) const {
  const Duration ledger_now = ledger_time(now);
  std::lock_guard lock(mutex_);
  const auto* source = find_source(state_, peer);
  // A source the ledger has no record of counts as healthy.
  return !source || source_healthy(*source, ledger_now);
}

bool ChunkLedger::ledger_source_within_deadline(const p2p::PeerId& peer, Instant now) const {
  const Duration ledger_now = ledger_time(now);
  std::lock_guard lock(mutex_);
  const auto* source = find_source(state_, peer);
  if (!source) return false;
  // One sent request with time left is enough here, while `ledger_source_busy` needs every sent
  // one to be in time. With one request overdue and another not, this answers true and that one
  // false.
  return std::ranges::any_of(source->in_flight, [&](const auto& entry) {
    auto request = state_.requests.find(entry.first);
    return request != state_.requests.end() && request->second.sent_at && entry.second.due() > ledger_now;
  });
}

bool ChunkLedger::ledger_source_busy(const p2p::PeerId& peer, Instant now) const {
  const Duration ledger_now = ledger_time(now);
  std::lock_guard lock(mutex_);
  const auto* source = find_source(state_, peer);
  if (!source || !source_healthy(*source, ledger_now)) return false;
  bool sent_any = false;
  for (const auto& [id, entry] : source->in_flight) {
    auto request = state_.requests.find(id);
    if (request == state_.requests.end() || !request->second.sent_at) continue;
    if (entry.due() <= ledger_now) return false;
    sent_any = true;
  }
  // False when nothing was sent, so an idle source is not busy.
  return sent_any;
}

std::optional<std::uint64_t> ChunkLedger::ledger_urgent_in_time(std::string_view cid, Instant now) const {
  const Duration ledger_now = ledger_time(now);
  std::lock_guard lock(mutex_);
  auto watch = state_.urgent_watches.find(cid);
  if (watch == state_.urgent_watches.end()) return std::nullopt;
  const auto* source = find_source(state_, watch->second.source);
  if (!source) return std::nullopt;
  auto entry = source->in_flight.find(watch->second.request_id);
  // Being due exactly now is already too late. An entry that has left the wire also gives no
  // answer, even if the watch still names it.
  if (entry == source->in_flight.end() || ledger_now >= entry->second.due()) return std::nullopt;
  return watch->second.chunk_index;
}

tl::expected<std::vector<Opened>, PieceAttachError> ChunkLedger::ledger_attach_pieces(
    const p2p::PeerId& urgent_source, std::uint64_t urgent_request_id, std::string_view cid,
    const std::vector<std::pair<std::uint64_t, std::uint64_t>>& pieces, Instant now) {
  // All checks come before the first request is opened, so a refused call leaves the ledger
  // unchanged.
  if (pieces.size() > kAttachPiecesMax) return tl::unexpected(PieceAttachError::TooManyPieces);
  for (const auto& [offset, length] : pieces) {
    // Zero length is tested first because `offset + length - 1` would wrap at offset 0. A piece
    // must lie inside one chunk, since its request carries a single chunk index.
    if (length == 0 || offset / kChunkSize != (offset + length - 1) / kChunkSize) {
      return tl::unexpected(PieceAttachError::BadPiece);
    }
  }
  const Duration ledger_now = ledger_time(now);
  // Held from the checks through the last opening, so the urgent request cannot end or be replaced
  // in between.
  std::lock_guard lock(mutex_);
  auto watch = state_.urgent_watches.find(cid);
  auto request = state_.requests.find(urgent_request_id);
  if (watch == state_.urgent_watches.end() || watch->second.request_id != urgent_request_id ||
      watch->second.source != urgent_source || request == state_.requests.end() || request->second.cid != cid) {
    return tl::unexpected(PieceAttachError::NotTheUrgentRequest);
  }
  // The urgent request's own length counts towards the limit: one of 3,145,728 bytes leaves
  // 1,048,576 for the pieces.
  std::uint64_t total = request->second.length;
  for (const auto& piece : pieces) total += piece.second;
  if (total > kAttachBytesMax) return tl::unexpected(PieceAttachError::TooManyBytes);

  std::vector<Opened> opened;
  for (const auto& [offset, length] : pieces) {
    const ChunkRequestSpec spec{std::string(cid), offset / kChunkSize, offset, length, kLaneExpress, 1, true, false};
    const auto [id, timeout] = ledger_open_untracked(state_, tuning_, urgent_source, spec, now, ledger_now);
    opened.push_back(Opened{urgent_source, id, timeout});
  }
  return opened;
}

std::set<p2p::PeerId> ChunkLedger::ledger_serving_sources(std::string_view cid,
                                                          const std::optional<std::vector<ByteRange>>& ranges,
                                                          Instant now) const {
  const Duration ledger_now = ledger_time(now);
  std::lock_guard lock(mutex_);
  std::set<p2p::PeerId> serving;
  for_each_open_request(state_, cid, [&](std::uint64_t, const ChunkRequest& request) {
    if (!request.sent_at || request.lane == kLaneOther) return;
    // Absent ranges mean no filter, whereas an empty list matches no chunk and so gives no source.
    if (ranges && !chunk_overlaps(request.chunk_index, *ranges)) return;
    const auto* source = find_source(state_, request.source);
    if (!source || source_healthy(*source, ledger_now)) serving.insert(request.source);
  });
  return serving;
}

// Works at two levels. Failures and the mute mark are always cleared, but the measured rate and
// window are reset only if the source made no progress within `sample_window`. An unknown source
// is left alone.
void ChunkLedger::ledger_source_back(const p2p::PeerId& peer, Instant now) {
  const Duration ledger_now = ledger_time(now);
  std::lock_guard lock(mutex_);
  auto* source = find_source(state_, peer);
  if (!source) return;
  source->failures = 0;
  source->last_failure_at.reset();
  source->mute_since.reset();
  const bool served_lately =
      source->last_progress_at && ledger_now - *source->last_progress_at <= source->tuning.sample_window;
  if (served_lately) return;
  source->measured = false;
  source->rate = 0.0;
  source->rate_samples.clear();
  source->rate_buckets.clear();
  // The source starts over as if new, with a window of at least 1 so that it can be asked at all.
  source->window = std::max<std::uint32_t>(source->tuning.initial_window, 1);
  source->slow_start = source->tuning.slow_start;
  source->acked_bytes = 0;
  source->shrink_mark.reset();
}

std::vector<SourceSnapshot> ChunkLedger::ledger_mute_sweep(Instant now) {
  const Duration ledger_now = ledger_time(now);
  std::lock_guard lock(mutex_);
  std::vector<SourceSnapshot> newly_mute;
  for (auto& [peer, source] : state_.sources) {
    // A source already mute is skipped, so each silence is reported once until `mute_since` is
    // reset.
    if (source.mute_since) continue;
    const auto earliest = earliest_start(source);
    if (!earliest) continue;
    // Silence runs from the later of the earliest start still in flight and the last progress.
    // Started at 10 s with progress at 14 s and an expected time of 5 s, the source is not yet
    // mute at 19 s but is just after.
    const Duration since = std::max(*earliest, source.last_progress_at.value_or(*earliest));
    if (ledger_now - since <= source_expected_time(source, ledger_now)) continue;

    // Holds the time the silence began, not the time it was noticed.
    source.mute_since = since;
    // Requests started before this mark open no new loss episode when they expire.
    source.shrink_mark = ledger_now;
    source.slow_start = false;
    source.acked_bytes = 0;
    source.window = 1;
    SourceSnapshot snapshot{peer, {}, ledger_now - since, 0, 0};
    for (const auto& [id, entry] : source.in_flight) {
      // The totals cover started entries, while the list below covers requests that were sent and
      // are still open, so the two can differ in number.
      if (entry.started_at) {
        snapshot.started_count += 1;
        snapshot.started_bytes += entry.bytes;
      }
      auto request = state_.requests.find(id);
      if (request == state_.requests.end() || !request->second.sent_at) continue;
      const auto& r = request->second;
      snapshot.requests.push_back({r.cid, r.chunk_index, r.offset, r.length, r.partial, r.lane, r.urgency});
    }
    newly_mute.push_back(std::move(snapshot));
  }
  return newly_mute;
}

// Gathers, under one lock, what a planner needs: chunks just arrived, whole-chunk requests on the
// wire and a rate for each of their sources. Pieces are left out, because they do not stand for a
// whole chunk.
DownloadStatus ChunkLedger::ledger_download_status(std::string_view cid, Instant now, bool optimistic) const {
  const Duration ledger_now = ledger_time(now);
  std::lock_guard lock(mutex_);
  DownloadStatus status;
  status.parallelism = std::max<std::uint32_t>(tuning_.min_window, 1);
  for_each_recent_note(state_, cid, now, [&](const ReplyKey&, const ReplyNote& note) {
    if (!note.partial) status.just_arrived.push_back(note.chunk_index);
  });
  if (state_.sources.empty()) return status;

  std::vector<p2p::PeerId> seen;
  for_each_open_request(state_, cid, [&](std::uint64_t id, const ChunkRequest& request) {
    if (!request.sent_at || request.partial || request.lane == kLaneOther) return;
    const auto* source = find_source(state_, request.source);
    // `seen` and `status.sources` grow together, so a position in one is valid in the other, and
    // each request refers to its source by that index.
    auto index = static_cast<std::size_t>(std::find(seen.begin(), seen.end(), request.source) - seen.begin());
    if (index == seen.size()) {
      seen.push_back(request.source);
      status.sources.push_back(source ? rate_figure(*source, ledger_now, optimistic) : std::nullopt);
    }
    // How many of the source's requests were on the wire beside this one, on average.
    double progress_rate = 1.0;
    if (source) {
      auto entry = source->in_flight.find(id);
      if (entry != source->in_flight.end() && entry->second.started_at && ledger_now > *entry->second.started_at) {
        // The load adds up requests on the wire over time, so its growth divided by the elapsed
        // time is the average number. A growth of 12 over 4 s gives 3. The floor of 1 stands for
        // the request itself.
        const double load = advance_wire_load(*source, ledger_now) - entry->second.load_at_start;
        progress_rate = std::max(load / in_seconds(ledger_now - *entry->second.started_at), 1.0);
      }
    }
    const Duration on_wire = now > *request.sent_at ? now - *request.sent_at : Duration::zero();
    status.requests.push_back({request.chunk_index, request.length, in_seconds(on_wire), index, progress_rate});
  });
  return status;
}

}  // namespace corvetail::app::downloads
