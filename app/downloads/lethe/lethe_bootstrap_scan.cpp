/*
 * Walks the media references of stored messages and feeds those without a fragment row to the
 * ingest queue one at a time. The periodic and the one-off task both sleep first and then run the
 * same pass. The periodic one starts its pause only when a pass has ended, so its passes never
 * overlap.
 */
#include "app/downloads/lethe/lethe_bootstrap_scan.hpp"

#include <spdlog/spdlog.h>

#include "app/downloads/lethe/ingest_queue_send.hpp"
#include "core/store/lethe_fragments.hpp"
#include "core/store/message_media_refs.hpp"

namespace corvetail::app::downloads {

p2p::Task<void> run_lethe_bootstrap_pass(LetheBootstrapParts& parts) {
  if (!parts.settings->get().enabled) co_return;
  auto refs = core::list_message_media_refs(*parts.store);
  if (!refs) {
    spdlog::warn("[LETHE-BOOTSTRAP] list_stored_message_cids failed: {}", refs.error().message);
    co_return;
  }
  std::uint64_t enqueued = 0, already_stored = 0;
  for (auto& ref : *refs) {
    // Read again for each reference, because a send below may have waited a long time for room in
    // the queue.
    if (!parts.settings->get().enabled) co_return;
    if (core::has_lethe_fragment(*parts.store, ref.cid)) {
      ++already_stored;
      continue;
    }
    // Sender bytes that do not parse leave the request without a hint; it is still queued, but the
    // worker then has no peer to attest to.
    auto sender = p2p::PeerId::from_bytes(ref.sender);
    IngestRequest request{sender ? std::optional(*sender) : std::nullopt, std::nullopt, std::move(ref.cid),
                          std::move(ref.mime)};
    auto offering = send_to_ingest(parts.ingest, std::move(request));
    if (!co_await std::move(offering)) {
      spdlog::warn("[LETHE-BOOTSTRAP] ingest receiver gone, aborting scan");
      // Leaves only the loop, so the summary is still logged with the counts reached so far.
      break;
    }
    ++enqueued;
  }
  spdlog::info("[LETHE-BOOTSTRAP] local scan complete: {} enqueued, {} already stored, of {} in messages", enqueued,
               already_stored, refs->size());
}

p2p::Task<void> lethe_bootstrap_scan(LetheBootstrapParts parts) {
  auto first = parts.timers->sleep(kLetheBootstrapFirstPass);
  co_await std::move(first);
  for (;;) {
    // The pass borrows `parts` from this coroutine's frame, which stays alive across the await.
    auto pass = run_lethe_bootstrap_pass(parts);
    co_await std::move(pass);
    auto pause = parts.timers->sleep(kLetheBootstrapEvery);
    co_await std::move(pause);
  }
}

p2p::Task<void> lethe_bootstrap_once(LetheBootstrapParts parts) {
  auto wait = parts.timers->sleep(kLetheBootstrapAfterSwitch);
  co_await std::move(wait);
  auto pass = run_lethe_bootstrap_pass(parts);
  co_await std::move(pass);
}

}  // namespace corvetail::app::downloads
