#pragma once
// Attestations other nodes send (pushed, or as the answer to a query): each one checked, its
// attester remembered as a holder of the content id, and the id's holder count queued for the
// interface's next `attestations-batch`.
#include <cstdint>

#include "app/state/network/lethe_cells.hpp"
#include "core/node/lethe_attestation.hpp"

namespace corvetail::app::swarm_task {

/// 1 when the record passed every check at `now_ns` (at most 300 s old, at most 60 s ahead, a
/// valid signature by its attester over a UTF-8 content id) and was recorded; else 0, with
/// nothing touched.
std::uint8_t ingest_attestation(const core::Attestation& record, core::AttestationHolders& holders,
                                AttestationBatch& batch, std::uint64_t now_ns);

}  // namespace corvetail::app::swarm_task
