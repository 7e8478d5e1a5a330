// The late reserve: chunks that arrived when no lane expected them any more, kept in memory for
// a while (first in, first out) so that a lane that needs the chunk later takes it from here
// instead of asking the network again.
#include <algorithm>

#include "app/downloads/ledger/chunk_ledger.hpp"
#include "app/downloads/ledger/ledger_lines.hpp"
#include "app/downloads/ledger/ledger_state.hpp"

namespace corvetail::app::downloads {
namespace {

constexpr std::int64_t kLateChunkLifeSeconds = 120;
constexpr std::int64_t kClosedCidMemorySeconds = 120;
constexpr std::uint64_t kLateReserveBytesMax = 67'108'864;

LateDrop drop_of(const LateChunk& chunk, LateDropReason reason) {
  return LateDrop{chunk.cid, chunk.offset / kChunkSize, reason};
}

// Removes the content id's late chunks (the others keep their order) and answers them.
std::vector<LateChunk> remove_late_chunks(LedgerState& state, std::string_view cid) {
  // The caller holds the ledger mutex. Sizes are subtracted before the move, because a moved-from
  // buffer no longer tells its size.
  std::vector<LateChunk> removed;
  std::deque<LateChunk> kept;
  for (auto& chunk : state.late_reserve) {
    if (chunk.cid == cid) {
      state.reserve_bytes -= chunk.data.size();
      removed.push_back(std::move(chunk));
    } else {
      kept.push_back(std::move(chunk));
    }
  }
  state.late_reserve = std::move(kept);
  return removed;
}

}  // namespace

// The caller holds the ledger mutex. The scan stops at the first chunk younger than 120 whole
// seconds, so it relies on the queue being in `stored_at` order. It also forgets closed content
// ids after their own 120 s, after which their late chunks are parked again.
std::vector<LateDrop> expire_late_reserve(LedgerState& state, Instant now) {
  std::vector<LateDrop> drops;
  while (!state.late_reserve.empty() &&
         whole_seconds_since(state.late_reserve.front().stored_at, now) >= kLateChunkLifeSeconds) {
    state.reserve_bytes -= state.late_reserve.front().data.size();
    drops.push_back(drop_of(state.late_reserve.front(), LateDropReason::ExpiredInReserve));
    state.late_reserve.pop_front();
  }
  std::erase_if(state.closed_cids, [&](const auto& item) {
    return whole_seconds_since(item.second.second, now) >= kClosedCidMemorySeconds;
  });
  return drops;
}

std::vector<LateDrop> ChunkLedger::ledger_park_late_chunk(LateChunk chunk, Instant now) {
  std::vector<LateDrop> drops;
  {
    std::lock_guard lock(mutex_);
    drops = expire_late_reserve(state_, now);
    // A closed content id gets no reserve space: its chunk is dropped with the reason given at
    // closing.
    if (auto closed = state_.closed_cids.find(chunk.cid); closed != state_.closed_cids.end()) {
      drops.push_back(drop_of(chunk, closed->second.first));
    } else {
      state_.reserve_bytes += chunk.data.size();
      state_.late_reserve.push_back(std::move(chunk));
      // Evicts from the oldest end. Holding 66,000,000 bytes and adding 2,000,000 passes the
      // limit; dropping a front chunk of 1,000,000 leaves 67,000,000 and the loop ends. A chunk
      // larger than the whole limit is evicted last, itself included. `reserve_bytes` must equal
      // the sum of the queued sizes, or `front()` could run on an empty queue.
      while (state_.reserve_bytes > kLateReserveBytesMax) {
        state_.reserve_bytes -= state_.late_reserve.front().data.size();
        drops.push_back(drop_of(state_.late_reserve.front(), LateDropReason::ReserveFull));
        state_.late_reserve.pop_front();
      }
    }
  }
  log_wasted_late_chunks(drops);
  return drops;
}

std::vector<LateChunk> ChunkLedger::ledger_take_late_chunks(std::string_view cid, Instant now) {
  std::vector<LateDrop> drops;
  std::vector<LateChunk> taken;
  {
    std::lock_guard lock(mutex_);
    drops = expire_late_reserve(state_, now);
    // Taking chunks reopens a closed content id, so its next late chunks are parked instead of
    // dropped.
    if (auto closed = state_.closed_cids.find(cid); closed != state_.closed_cids.end()) state_.closed_cids.erase(closed);
    taken = remove_late_chunks(state_, cid);
  }
  log_wasted_late_chunks(drops);
  return taken;
}

std::vector<LateDrop> ChunkLedger::ledger_close_cid(std::string_view cid, LateDropReason reason, Instant now) {
  std::vector<LateDrop> drops;
  {
    std::lock_guard lock(mutex_);
    // Runs before the removal, so chunks past their life are reported as expired and not with the
    // closing reason.
    drops = expire_late_reserve(state_, now);
    for (const auto& chunk : remove_late_chunks(state_, cid)) drops.push_back(drop_of(chunk, reason));
    // Without this, queries would go on listing the closed id's chunks as just replied.
    std::erase_if(state_.reply_notes, [&](const auto& item) { return std::get<0>(item.first) == cid; });
    if (auto last = state_.last_reply.find(cid); last != state_.last_reply.end()) state_.last_reply.erase(last);
    // Closing again replaces the reason and restarts the 120 s.
    state_.closed_cids.insert_or_assign(std::string(cid), std::pair{reason, now});
  }
  log_wasted_late_chunks(drops);
  return drops;
}

}  // namespace corvetail::app::downloads
