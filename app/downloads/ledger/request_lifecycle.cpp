// Opening a chunk request at the best admitted candidate, stamping it sent, taking its reply
// note, and the two in-flight counts the lanes pace by.
#include <algorithm>

#include "app/downloads/ledger/chunk_ledger.hpp"
#include "app/downloads/ledger/ledger_state.hpp"
#include "app/downloads/ledger/source_accounting.hpp"
#include "app/downloads/ledger/source_state.hpp"

namespace corvetail::app::downloads {
namespace {

// Lifts only the marks that still name this request. A peer that another urgent request has marked
// since keeps its newer mark.
void clear_standby_for(LedgerState& state, const UrgentWatch& watch) {
  for (const auto& peer : watch.standby) {
    auto* source = find_source(state, peer);
    if (source && source->standby_until && source->standby_request == watch.request_id) {
      source->standby_until.reset();
    }
  }
}

// A new urgent request of a cid takes over from the previous one, which becomes urgency 1.
void demote_previous_urgent(LedgerState& state, std::string_view cid) {
  auto found = state.urgent_watches.find(cid);
  if (found == state.urgent_watches.end()) return;
  // The watch is taken out of the map before the erase, since its standby list and request id are
  // still needed below.
  const UrgentWatch watch = std::move(found->second);
  state.urgent_watches.erase(found);
  clear_standby_for(state, watch);
  if (auto* source = find_source(state, watch.source)) {
    auto entry = source->in_flight.find(watch.request_id);
    // Urgency is kept both in the source's entry and in the request. Admission reads the entry and
    // ledger_mark_sent reads the request, so both must be lowered together.
    if (entry != source->in_flight.end() && entry->second.urgency == kUrgencyNow) entry->second.urgency = 1;
  }
  if (auto* request = find_request(state, watch.request_id)) request->urgency = 1;
}

// Without max_hedges no hedge is allowed. Ids of finished hedges stay in the watch, so only those
// still among the open requests count: with a limit of 2 and hedges 7 and 9, of which 7 has ended,
// one is open and another may go out.
bool hedge_permitted(const LedgerState& state, const LedgerTuning& tuning, std::string_view cid) {
  if (!tuning.max_hedges) return false;
  std::uint64_t open = 0;
  if (auto watch = state.urgent_watches.find(cid); watch != state.urgent_watches.end()) {
    for (auto id : watch->second.hedges) open += state.requests.contains(id) ? 1 : 0;
  }
  return open < *tuning.max_hedges;
}

// Result of one pass over the candidates. `considered` holds the distinct peers that were really
// put to admission, and `first_refusal` is set as soon as one of them was turned down.
struct Scan {
  std::vector<p2p::PeerId> considered;
  std::optional<p2p::PeerId> best;
  Duration best_eta{};
  std::optional<AdmissionVerdict> first_refusal;
  bool healthy_refusal = false;
};

// Picks the admitted candidate with the shortest expected time, leaving out peers already asked
// for this chunk and repeats in the list. It changes nothing in the ledger.
Scan scan_candidates(const LedgerState& state, const LedgerTuning& tuning, const std::vector<p2p::PeerId>& candidates,
                     const ChunkRequestSpec& spec, Instant now, Duration ledger_now) {
  const auto asked = sources_asked_for_chunk(state, spec.cid, spec.chunk_index);
  Scan scan;
  for (const auto& peer : candidates) {
    if (std::find(asked.begin(), asked.end(), peer) != asked.end()) continue;
    if (std::find(scan.considered.begin(), scan.considered.end(), peer) != scan.considered.end()) continue;
    scan.considered.push_back(peer);
    // A peer the ledger does not know is judged by a temporary blank state, so that merely
    // scanning it creates no entry.
    const SourceState fresh(tuning, now);
    const SourceState* known = find_source(state, peer);
    const SourceState& source = known ? *known : fresh;
    const auto verdict = source_admit(source, spec.length, spec.urgency, spec.hedge, ledger_now);
    if (verdict != AdmissionVerdict::Admitted) {
      if (!scan.first_refusal) scan.first_refusal = verdict;
      scan.healthy_refusal = scan.healthy_refusal || source_healthy(source, ledger_now);
      continue;
    }
    const Duration eta = source_eta(source, spec.length);
    // The strict comparison lets the earlier candidate win a tie: expected times of 3 s, 2 s and 2
    // s choose the second peer.
    if (!scan.best || eta < scan.best_eta) {
      scan.best = peer;
      scan.best_eta = eta;
    }
  }
  return scan;
}

// The stamp makes source_admit hold background requests to a smaller share of the source until
// express_yield has passed. Peers without an entry get one here, as the stamp needs a place to
// live.
void mark_express_refused(LedgerState& state, const LedgerTuning& tuning, const std::vector<p2p::PeerId>& peers,
                          Instant now, Duration ledger_now) {
  for (const auto& peer : peers) ledger_source_entry(state, tuning, peer, now).express_refused_at = ledger_now;
}

// Records the urgent request as the one its cid is waiting for and, when hedging and standby marks
// are both on, reserves the other candidates for its hedges.
void watch_urgent_request(LedgerState& state, const LedgerTuning& tuning, const std::vector<p2p::PeerId>& candidates,
                          const ChunkRequestSpec& spec, const Opened& opened, Instant now, Duration ledger_now) {
  UrgentWatch watch{{}, {}, opened.request_id, spec.chunk_index, opened.source};
  if (tuning.max_hedges && tuning.standby_marks) {
    // A provisional end counted from opening; ledger_mark_sent replaces it with the due time
    // counted from sending.
    const Duration deadline = ledger_now + opened.timeout;
    for (const auto& peer : candidates) {
      if (peer == opened.source || std::find(watch.standby.begin(), watch.standby.end(), peer) != watch.standby.end()) {
        continue;
      }
      auto& source = ledger_source_entry(state, tuning, peer, now);
      // A peer holds one standby mark at a time, so the latest urgent request wins. This is why
      // clear_standby_for compares the id first.
      source.standby_request = opened.request_id;
      source.standby_until = deadline;
      watch.standby.push_back(peer);
    }
  }
  state.urgent_watches.insert_or_assign(spec.cid, std::move(watch));
}

}  // namespace

OpenOutcome ChunkLedger::ledger_open_request(const std::vector<p2p::PeerId>& candidates,
                                             const ChunkRequestSpec& asked, Instant now) {
  const Duration ledger_now = ledger_time(now);
  std::lock_guard lock(mutex_);
  // Must come before the scan: the old request would otherwise still count as urgent at its
  // source, and its standby marks would still hold back other peers. The demotion stays even if
  // the new request is then refused.
  if (asked.urgency == kUrgencyNow) demote_previous_urgent(state_, asked.cid);
  ChunkRequestSpec spec = asked;
  // A hedge beyond the limit is not refused outright; it goes on as an ordinary request and has to
  // pass admission as one.
  spec.hedge = spec.hedge && hedge_permitted(state_, tuning_, spec.cid);

  const Scan scan = scan_candidates(state_, tuning_, candidates, spec, now, ledger_now);
  if (!scan.best) {
    if (spec.lane == kLaneExpress) mark_express_refused(state_, tuning_, scan.considered, now, ledger_now);
    // The fallback value Admitted inside a refusal means that no peer was considered at all,
    // either because the list was empty or because each peer had already been asked for the chunk.
    return Refused{scan.healthy_refusal, scan.first_refusal.value_or(AdmissionVerdict::Admitted)};
  }
  auto& source = ledger_source_entry(state_, tuning_, *scan.best, now);
  // The scan may have judged a temporary state, so the stored entry is asked once more before
  // anything is booked on it.
  const auto verdict = source_admit(source, spec.length, spec.urgency, spec.hedge, ledger_now);
  if (verdict != AdmissionVerdict::Admitted) {
    if (spec.lane == kLaneExpress) source.express_refused_at = ledger_now;
    return Refused{true, verdict};
  }

  // The counter is stored only after admission, so a refusal uses up no id.
  const std::uint64_t id = state_.next_request_id + 1;
  // Besides computing the timeout, this call books the in-flight entry under `id`. No return may
  // come between it and insert_request, or the source would carry an entry without a request.
  const Duration timeout = source_request_timeout(source, id, spec, ledger_now);
  source.active = true;
  source.last_request_at = now;
  state_.next_request_id = id;
  insert_request(state_, id,
                 ChunkRequest{spec.cid, now, std::nullopt, *scan.best, spec.chunk_index, spec.offset, spec.length,
                              spec.partial, spec.lane, spec.urgency});
  const Opened opened{*scan.best, id, timeout};
  if (spec.urgency == kUrgencyNow) {
    // The full candidate list is passed, not the considered one, so peers that were refused or
    // already asked for the chunk go on standby too.
    watch_urgent_request(state_, tuning_, candidates, spec, opened, now, ledger_now);
  } else if (spec.hedge) {
    if (auto watch = state_.urgent_watches.find(spec.cid); watch != state_.urgent_watches.end()) {
      // Listed with the watch so that hedge_permitted can count it. If the cid has no watch, the
      // hedge runs without being listed.
      watch->second.hedges.push_back(id);
    }
  }
  return opened;
}

// Starts the clock of a request when it really goes out. Id 0 stands for a request that was never
// opened here: it is entered now, in the other lane and with background urgency, and the caller
// gets the new id back. An id that is unknown comes back unchanged.
std::uint64_t ChunkLedger::ledger_mark_sent(std::uint64_t request_id, const p2p::PeerId& source_id,
                                            std::string_view cid, std::uint64_t offset, std::uint64_t length,
                                            Instant now) {
  const Duration ledger_now = ledger_time(now);
  std::lock_guard lock(mutex_);
  if (request_id == 0) {
    const ChunkRequestSpec spec{std::string(cid), offset / kChunkSize, offset, length, kLaneOther,
                                kUrgencyBackground, false, false};
    request_id = ledger_open_untracked(state_, tuning_, source_id, spec, now, ledger_now).first;
  }
  auto* request = find_request(state_, request_id);
  if (!request) return request_id;
  request->sent_at = now;

  std::optional<Duration> due;
  if (auto* source = find_source(state_, request->source)) {
    // The load has to be settled before started_at is set. advance_wire_load counts each started
    // entry from start_mark on, so a late call would credit this request with time before it was
    // sent.
    bring_wire_load_to(*source, ledger_now);
    if (auto entry = source->in_flight.find(request_id); entry != source->in_flight.end()) {
      // A repeated call keeps the first start and its load, so the measured latency covers the
      // whole wait, although sent_at above does move.
      if (!entry->second.started_at) {
        entry->second.started_at = ledger_now;
        entry->second.load_at_start = source->wire_load;
      }
      due = entry->second.due();
    }
    source->last_request_at = now;
  }

  // The standby peers of an urgent request wait for it until its due time counted from sending.
  auto watch = state_.urgent_watches.find(request->cid);
  // Only the request its cid's watch currently names may move the marks; a hedge or a demoted
  // request leaves them alone.
  if (request->urgency == kUrgencyNow && due && watch != state_.urgent_watches.end() &&
      watch->second.request_id == request_id) {
    for (const auto& peer : watch->second.standby) {
      auto* standby = find_source(state_, peer);
      if (!standby || !standby->tuning.max_hedges || !standby->tuning.standby_marks) continue;
      standby->standby_request = request_id;
      standby->standby_until = *due;
    }
  }
  return request_id;
}

// Takes the note of a reply and removes it, so each note is answered once. The result is how far
// the reply was past its due time; none means either a reply in time or no note.
std::optional<Duration> ChunkLedger::ledger_take_request(std::string_view cid, std::uint64_t offset,
                                                         std::uint64_t length) {
  std::lock_guard lock(mutex_);
  auto& notes = state_.reply_notes;
  const std::string key_cid(cid);
  if (auto exact = notes.find(ReplyKey{key_cid, offset, length}); exact != notes.end()) {
    auto overdue = exact->second.overdue;
    notes.erase(exact);
    return overdue;
  }
  // Only a request for a whole, aligned chunk may match a note of another length, for instance a
  // final chunk that was shorter than kChunkSize.
  if (length != kChunkSize || offset % kChunkSize != 0) return std::nullopt;
  // Keys sort by cid, offset and length, so starting at length 0 visits the notes of this offset
  // from the shortest up. Partial replies are passed over, as they do not answer for the whole
  // chunk.
  for (auto it = notes.lower_bound(ReplyKey{key_cid, offset, 0});
       it != notes.end() && std::get<0>(it->first) == cid && std::get<1>(it->first) == offset; ++it) {
    if (it->second.partial) continue;
    auto overdue = it->second.overdue;
    notes.erase(it);
    return overdue;
  }
  return std::nullopt;
}

// Counts by walking all open requests, sent or not. Without except_cid the whole lane counts.
std::uint64_t ChunkLedger::ledger_count_in_flight(std::uint8_t lane, std::optional<std::string_view> except_cid) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::uint64_t>(
      std::count_if(state_.requests.begin(), state_.requests.end(), [&](const auto& item) {
        return item.second.lane == lane && (!except_cid || item.second.cid != *except_cid);
      }));
}

std::uint64_t ChunkLedger::ledger_requests_for_cid(std::string_view cid) const {
  std::lock_guard lock(mutex_);
  return request_ids_of_cid(state_, cid).size();
}

// None tells an unknown or already ended request apart from one of length 0.
std::optional<std::uint64_t> ChunkLedger::ledger_request_length(std::uint64_t request_id) const {
  std::lock_guard lock(mutex_);
  auto found = state_.requests.find(request_id);
  return found == state_.requests.end() ? std::nullopt : std::optional<std::uint64_t>(found->second.length);
}

}  // namespace corvetail::app::downloads
