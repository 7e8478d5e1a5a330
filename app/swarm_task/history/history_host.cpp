/*
 * Answers the history fill's questions about peers from the callbacks and tables in `parts_`, read
 * afresh on each call, with nothing cached here. The nerve and sibling lists go through one
 * filter, so both come out sorted by peer id and without repeats. Link facts come from a snapshot
 * of the sibling table, and a lost recon ability is written back to that table.
 */
#include "app/swarm_task/history/history_host.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <set>

#include "core/history/history_settings.hpp"

namespace corvetail::app::swarm_task {
namespace {

std::vector<p2p::PeerId> sorted_connected(const NodeHistoryHostParts& parts,
                                          const std::function<bool(const p2p::PeerId&)>& keep) {
  auto peers = parts.connected_peers();
  std::erase_if(peers, [&](const p2p::PeerId& peer) { return !keep(peer); });
  // `unique` drops only neighbouring repeats, so the sort must come first: B, A, B becomes A, B, B
  // and then A, B.
  std::sort(peers.begin(), peers.end());
  peers.erase(std::unique(peers.begin(), peers.end()), peers.end());
  return peers;
}

struct WakeRuns final : p2p::WakeTarget {
  explicit WakeRuns(std::function<void()> wake) : wake_(std::move(wake)) {}
  void wake() override { wake_(); }
  std::function<void()> wake_;
};

}  // namespace

p2p::Waker NodeHistoryHost::run_waker() { return p2p::Waker(std::make_shared<WakeRuns>(parts_.wake_runs)); }

std::vector<p2p::PeerId> NodeHistoryHost::connected_nerves() { return sorted_connected(parts_, parts_.is_nerve); }

// The link table keeps a sibling until its last connection closes; the swarm's word is fresher.
std::vector<p2p::PeerId> NodeHistoryHost::connected_siblings() {
  std::set<p2p::PeerId> linked;
  for (const auto& [peer, link] : parts_.siblings->snapshot().devices) linked.insert(peer);
  return sorted_connected(parts_, [&](const p2p::PeerId& peer) { return linked.contains(peer); });
}

std::uint8_t NodeHistoryHost::sibling_link(const p2p::PeerId& peer) {
  for (const auto& [sibling, link] : parts_.siblings->snapshot().devices) {
    // A listed sibling whose link is None gives 0, the same as an unlisted peer.
    if (sibling == peer) return link.link == core::LinkKind::None ? 0 : static_cast<std::uint8_t>(link.link);
  }
  return 0;
}

void NodeHistoryHost::mark_sibling_no_recon(const p2p::PeerId& peer, std::string_view reason) {
  for (const auto& [sibling, link] : parts_.siblings->snapshot().devices) {
    // A sibling already without recon is passed over, so a repeated call neither writes nor logs
    // again.
    if (sibling != peer || !link.recon) continue;
    (void)parts_.siblings->identified(peer, true, false, link.link);
    spdlog::info("[HERMANO] {} recon=sí→no ({})", core::peer_short(peer), reason);
    return;
  }
}

}  // namespace corvetail::app::swarm_task
