#pragma once
// Operations on the ledger's state shared by the ledger's parts; the caller holds the ledger
// mutex.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "app/downloads/ledger/ledger_records.hpp"

namespace corvetail::app::downloads {

/// The peer's state, created from the tuning when missing. At `kLedgerSourcesMax` sources a new
/// one first pushes out an idle source (nothing in flight): one the report would forget, else
/// the one asked longest ago. References to other sources stay valid unless pushed out.
SourceState& ledger_source_entry(LedgerState& state, const LedgerTuning& tuning, const p2p::PeerId& peer,
                                 Instant now);
SourceState* find_source(LedgerState& state, const p2p::PeerId& peer);
const SourceState* find_source(const LedgerState& state, const p2p::PeerId& peer);
ChunkRequest* find_request(LedgerState& state, std::uint64_t request_id);

/// Records an open request in `requests` and `by_cid`.
void insert_request(LedgerState& state, std::uint64_t request_id, ChunkRequest request);
/// The sources of the open requests of one chunk, each once.
std::vector<p2p::PeerId> sources_asked_for_chunk(const LedgerState& state, std::string_view cid, std::uint64_t chunk);
/// The ids of the cid's open requests, in chunk order.
std::vector<std::uint64_t> request_ids_of_cid(const LedgerState& state, std::string_view cid);

/// Opens a request at `source` without admission or watch: `spec` gives cid, range, lane,
/// urgency and partial. Answers its id and timeout.
std::pair<std::uint64_t, Duration> ledger_open_untracked(LedgerState& state, const LedgerTuning& tuning,
                                                         const p2p::PeerId& source, const ChunkRequestSpec& spec,
                                                         Instant now, Duration ledger_now);

/// Removes an open request from every index (the urgent watch that names it, with its standby
/// marks, and the lists of expired requests); its source counts as active. None when the
/// request is not open.
std::optional<ChunkRequest> ledger_end_request(LedgerState& state, std::uint64_t request_id, Instant now);

/// Drops the late chunks 120 s old (reason "caducó en la reserva") and forgets content ids closed
/// 120 s ago; the drops.
std::vector<LateDrop> expire_late_reserve(LedgerState& state, Instant now);

/// How old an instant is, in whole seconds (0 when it is not in the past).
std::int64_t whole_seconds_since(Instant then, Instant now);

}  // namespace corvetail::app::downloads
