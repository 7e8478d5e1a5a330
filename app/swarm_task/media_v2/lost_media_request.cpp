/*
 * Takes the failed request out of the table first, then either hands its waiter the failure or
 * sends it again and files the same entry under the new id.
 */
#include "app/swarm_task/media_v2/lost_media_request.hpp"

namespace corvetail::app::swarm_task {

LostRequestOutcome repeat_lost_media_request(MediaV2PendingTable& pending, std::uint64_t failed_id,
                                             bool connection_closed, bool still_connected, std::string failure_text,
                                             MediaV2Sender& sender, const p2p::PeerId& peer, p2p::Instant now) {
  auto found = pending.find(failed_id);
  if (found == pending.end()) return lost_request::NotTracked{};
  MediaV2Pending entry = std::move(found->second);
  pending.erase(found);
  if (!connection_closed || !still_connected || entry.retries >= kMediaV2Repeats) {
    deliver_media_v2_failure(std::move(entry.delivery), std::move(failure_text), now);
    return lost_request::GivenUp{};
  }
  // No repeats so far gives attempt 2 and one gives attempt 3; with two, the test above has
  // already given up.
  const std::uint32_t attempt = entry.retries + 2;
  const std::string_view word =
      std::holds_alternative<core::MediaV2MetaRequest>(entry.request) ? "el META" : "el trozo";
  ++entry.retries;
  // The entry keeps its request for a further repeat, and its copy-test deadline, if set, is not
  // extended.
  const std::uint64_t id = sender.send_request(peer, entry.request);
  pending.insert_or_assign(id, std::move(entry));
  return lost_request::Repeated{attempt, word};
}

}  // namespace corvetail::app::swarm_task
