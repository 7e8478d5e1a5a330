/*
 * Keeps the ledger's maps in step as requests open and end and as sources come and go. Opening
 * finds or creates the source, works out a timeout, then enters the request in `requests` and
 * `by_cid`; ending undoes both entries and clears the expiry lists and any urgent watch that names
 * the request. Nothing here locks, so each call relies on the caller holding the mutex.
 */
#include "app/downloads/ledger/ledger_state.hpp"

#include <algorithm>

#include "app/downloads/ledger/source_state.hpp"

namespace corvetail::app::downloads {
namespace {

// Idle sources the periodic report forgets after this long; they go first at the bound.
constexpr std::int64_t kForgetIdleSourceSeconds = 1800;

// Removes at most one source in a single pass. The first idle one asked 1800 s ago or earlier goes
// at once; failing that, the one asked longest ago, so of two idle for 100 s and 900 s the second
// goes.
void make_room_for_source(LedgerState& state, Instant now) {
  auto oldest = state.sources.end();
  for (auto it = state.sources.begin(); it != state.sources.end(); ++it) {
    if (!it->second.in_flight.empty()) continue;
    if (whole_seconds_since(it->second.last_request_at, now) >= kForgetIdleSourceSeconds) {
      // The erase invalidates `it`, so the scan has to stop here.
      state.sources.erase(it);
      return;
    }
    if (oldest == state.sources.end() || it->second.last_request_at < oldest->second.last_request_at) oldest = it;
  }
  // Every source busy: each holds a live request, which the report's orphan sweep bounds.
  if (oldest != state.sources.end()) state.sources.erase(oldest);
}

}  // namespace

// Fractions are cut off: 1799.9 s counts as 1799, still short of the 1800 s limit.
std::int64_t whole_seconds_since(Instant then, Instant now) {
  if (now <= then) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(now - then).count();
}

SourceState& ledger_source_entry(LedgerState& state, const LedgerTuning& tuning, const p2p::PeerId& peer,
                                 Instant now) {
  if (auto found = state.sources.find(peer); found != state.sources.end()) return found->second;
  // The bound is soft: if all 4096 sources are busy, nothing is removed and the new one becomes
  // the 4097th.
  if (state.sources.size() >= kLedgerSourcesMax) make_room_for_source(state, now);
  return state.sources.try_emplace(peer, tuning, now).first->second;
}

// Unlike `ledger_source_entry`, this never creates a source: an unknown peer gives null.
SourceState* find_source(LedgerState& state, const p2p::PeerId& peer) {
  auto found = state.sources.find(peer);
  return found == state.sources.end() ? nullptr : &found->second;
}

const SourceState* find_source(const LedgerState& state, const p2p::PeerId& peer) {
  auto found = state.sources.find(peer);
  return found == state.sources.end() ? nullptr : &found->second;
}

ChunkRequest* find_request(LedgerState& state, std::uint64_t request_id) {
  auto found = state.requests.find(request_id);
  return found == state.requests.end() ? nullptr : &found->second;
}

void insert_request(LedgerState& state, std::uint64_t request_id, ChunkRequest request) {
  // Both index steps read `request`, so they must come before it is moved into `requests`.
  auto& chunks = state.by_cid[request.cid];
  chunks[request.chunk_index].insert(request_id);
  state.requests.insert_or_assign(request_id, std::move(request));
}

std::vector<p2p::PeerId> sources_asked_for_chunk(const LedgerState& state, std::string_view cid,
                                                 std::uint64_t chunk) {
  std::vector<p2p::PeerId> sources;
  auto chunks = state.by_cid.find(cid);
  if (chunks == state.by_cid.end()) return sources;
  auto ids = chunks->second.find(chunk);
  if (ids == chunks->second.end()) return sources;
  // Ids are walked in ascending order, so sources come out by their earliest open request: ids 5,
  // 6 and 9 at A, B and A give A, B.
  for (auto id : ids->second) {
    auto request = state.requests.find(id);
    if (request == state.requests.end()) continue;
    if (std::find(sources.begin(), sources.end(), request->second.source) == sources.end()) {
      sources.push_back(request->second.source);
    }
  }
  return sources;
}

std::vector<std::uint64_t> request_ids_of_cid(const LedgerState& state, std::string_view cid) {
  std::vector<std::uint64_t> ids;
  auto chunks = state.by_cid.find(cid);
  if (chunks == state.by_cid.end()) return ids;
  // Ids ascend within each chunk: chunk 0 with {4, 9} and chunk 2 with {7} give 4, 9, 7. The
  // result is a copy, so a caller can end requests while walking it.
  for (const auto& [chunk, open] : chunks->second) ids.insert(ids.end(), open.begin(), open.end());
  return ids;
}

// Ending the same id twice is harmless: the second call finds nothing and changes nothing. The
// source's `in_flight` map is not touched here.
std::optional<ChunkRequest> ledger_end_request(LedgerState& state, std::uint64_t request_id, Instant now) {
  auto found = state.requests.find(request_id);
  if (found == state.requests.end()) return std::nullopt;
  // Moved out before the erase, because the cid, chunk index and source are still needed to find
  // the other entries.
  ChunkRequest request = std::move(found->second);
  state.requests.erase(found);
  // An ended request is no longer on the wire: nobody asks for it again or reports it there.
  std::erase(state.expired_for_lanes, request_id);
  std::erase(state.expired_for_report, request_id);

  if (auto chunks = state.by_cid.find(request.cid); chunks != state.by_cid.end()) {
    if (auto ids = chunks->second.find(request.chunk_index); ids != chunks->second.end()) {
      ids->second.erase(request_id);
      // Emptied sets and maps are pruned, so a cid present in `by_cid` has at least one open
      // request.
      if (ids->second.empty()) chunks->second.erase(ids);
    }
    if (chunks->second.empty()) state.by_cid.erase(chunks);
  }
  // A watch that has passed to another request stays: ending 12 leaves a watch on 15 alone.
  // Likewise a peer's standby mark is cleared only if it was set for this request.
  if (auto watch = state.urgent_watches.find(request.cid);
      watch != state.urgent_watches.end() && watch->second.request_id == request_id) {
    for (const auto& peer : watch->second.standby) {
      auto* standby = find_source(state, peer);
      if (standby && standby->standby_until && standby->standby_request == request_id) standby->standby_until.reset();
    }
    state.urgent_watches.erase(watch);
  }
  // A plain lookup, so a source already pushed out is not created again just because its request
  // ended.
  if (auto* source = find_source(state, request.source)) {
    source->active = true;
    source->last_request_at = now;
  }
  return request;
}

std::pair<std::uint64_t, Duration> ledger_open_untracked(LedgerState& state, const LedgerTuning& tuning,
                                                         const p2p::PeerId& source, const ChunkRequestSpec& spec,
                                                         Instant now, Duration ledger_now) {
  // `next_request_id` holds the last id given out, so from 0 the first request gets 1.
  const std::uint64_t id = state.next_request_id + 1;
  auto& entry = ledger_source_entry(state, tuning, source, now);
  ChunkRequestSpec untracked = spec;
  // The timeout is worked out as for an ordinary request, even if the caller's spec is marked as a
  // hedge.
  untracked.hedge = false;
  const Duration timeout = source_request_timeout(entry, id, untracked, ledger_now);
  entry.active = true;
  entry.last_request_at = now;
  state.next_request_id = id;
  // `sent_at` starts empty, since the request is open but not yet sent. No `in_flight` entry is
  // added, so this request does not make its source count as busy.
  insert_request(state, id,
                 ChunkRequest{spec.cid, now, std::nullopt, source, spec.chunk_index, spec.offset, spec.length,
                              spec.partial, spec.lane, spec.urgency});
  return {id, timeout};
}

}  // namespace corvetail::app::downloads
