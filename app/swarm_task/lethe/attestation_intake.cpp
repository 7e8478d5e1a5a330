/*
 * Verifies an attestation before recording its attester, then queues the resulting holder count
 * under the batch's lock.
 */
#include "app/swarm_task/lethe/attestation_intake.hpp"

#include "p2p/util/utf8.hpp"

namespace corvetail::app::swarm_task {

std::uint8_t ingest_attestation(const core::Attestation& record, core::AttestationHolders& holders,
                                AttestationBatch& batch, std::uint64_t now_ns) {
  auto attester = core::verify_attestation(record, now_ns, core::kAttestationMaxAgeNs);
  if (!attester || !is_utf8(ByteView(record.content_id))) return 0;
  const std::string cid(record.content_id.begin(), record.content_id.end());
  const auto count = holders.record(cid, *attester, record.timestamp_ns);
  std::lock_guard lock(batch.mutex);
  // Assigned, not added: several attestations for one id within a batch leave a single entry with
  // the latest count written.
  batch.counts[cid] = static_cast<std::uint32_t>(count);
  return 1;
}

}  // namespace corvetail::app::swarm_task
