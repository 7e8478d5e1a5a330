/*
 * Reads an object's senders from the store, decodes and trims them, then has the device registry
 * widen the list.
 */
#include "app/downloads/candidates/sender_candidates.hpp"

#include <algorithm>

#include "core/store/media_census.hpp"

namespace corvetail::app::downloads {

std::vector<p2p::PeerId> media_sender_candidates(core::SqliteStore& store, std::string_view cid,
                                                 const std::optional<p2p::PeerId>& first, const p2p::PeerId& local,
                                                 std::uint64_t limit,
                                                 swarm_task::SharedDeviceRegistry* registry) {
  // Two extra rows leave room for entries dropped below: with a limit of 4, six are read, so
  // losing the local node and a repeat still leaves four.
  auto senders = core::list_media_senders(store, cid, static_cast<std::int64_t>(limit + 2));
  std::vector<p2p::PeerId> candidates;
  if (first) candidates.push_back(*first);
  if (senders) {
    for (const auto& bytes : *senders) {
      if (auto peer = p2p::PeerId::from_bytes(bytes)) candidates.push_back(std::move(*peer));
    }
  }
  std::vector<p2p::PeerId> chosen;
  for (auto& candidate : candidates) {
    if (chosen.size() >= limit) break;
    if (candidate == local || std::find(chosen.begin(), chosen.end(), candidate) != chosen.end()) continue;
    chosen.push_back(std::move(candidate));
  }
  // The limit covers the list before widening; the devices come on top of it, so the answer can be
  // longer than `limit`.
  return sibling_devices_except(registry, std::move(chosen), local, unix_seconds_now());
}

}  // namespace corvetail::app::downloads
