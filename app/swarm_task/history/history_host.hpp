#pragma once
// NodeHistoryHost: what the history fill of the running node reaches of the rest of it. The
// network task hands it its tables (connected peers, the Nerve set, the own-device test, the
// sibling links) and the way into its pending history requests; every call is one short read
// or one queued request, never a wait.
//
//   auto host = std::make_shared<NodeHistoryHost>(NodeHistoryHostParts{...});
//   core::BackfillRun run(host, registry, store, group_id, reason, now_unix);
//
// Whether the network is metered is the downloads' word on the network's cost; the foreground
// follows the application's gate; the open group screen's one automatic resume lives in
// `opening`. A scroll push wakes the runs through `wake_runs`, which has the network task poll
// them again.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/state/foreground_flag.hpp"
#include "core/history/backfill_run.hpp"
#include "core/node/sibling_link_table.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::swarm_task {

struct NodeHistoryHostParts {
  /// The peers the swarm holds a connection to now.
  std::function<std::vector<p2p::PeerId>()> connected_peers = [] { return std::vector<p2p::PeerId>{}; };
  std::function<bool(const p2p::PeerId&)> is_nerve = [](const p2p::PeerId&) { return false; };
  /// The device registry's word: the peer is another device of this account.
  std::function<bool(const p2p::PeerId&)> is_own_device = [](const p2p::PeerId&) { return false; };
  std::shared_ptr<core::SiblingLinkTable> siblings = std::make_shared<core::SiblingLinkTable>();
  std::shared_ptr<ForegroundFlag> foreground = std::make_shared<ForegroundFlag>();
  /// Whether the network counts as metered now; a desktop's never does.
  std::function<bool()> metered = [] { return false; };
  /// Has the runs polled again; called from any thread.
  std::function<void()> wake_runs = [] {};
  std::shared_ptr<core::OpeningResume> opening = std::make_shared<core::OpeningResume>();
  /// Files one history request whose page goes to the saver; the network task sends it.
  std::function<void(const p2p::PeerId&, const std::string&, std::int64_t)> send_request =
      [](const p2p::PeerId&, const std::string&, std::int64_t) {};
  /// Where a group's sync phase goes (the group sync tracker).
  std::function<void(const std::string&, std::uint8_t)> sync_phase = [](const std::string&, std::uint8_t) {};
  /// Where what each source did for a group's fill, or for a page asked for the saver, goes
  /// (the group sync tracker too).
  std::function<void(const std::string&, const p2p::PeerId&, const core::SourceEvent&)> source_event =
      [](const std::string&, const p2p::PeerId&, const core::SourceEvent&) {};
  /// How well the peer is known to hold the group, 0 best (member_history.hpp's standings).
  std::function<std::uint8_t(const std::string&, const p2p::PeerId&)> source_standing =
      [](const std::string&, const p2p::PeerId&) { return std::uint8_t{0}; };
};

class NodeHistoryHost final : public core::HistoryHost {
 public:
  explicit NodeHistoryHost(NodeHistoryHostParts parts) : parts_(std::move(parts)) {}

  std::vector<p2p::PeerId> connected_nerves() override;
  bool is_metered() override { return parts_.metered(); }
  p2p::Waker run_waker() override;
  bool is_foreground() override { return parts_.foreground->is_foreground(); }
  bool is_not_sibling(const p2p::PeerId& peer) override { return !parts_.is_own_device(peer); }
  std::vector<p2p::PeerId> connected_siblings() override;
  bool sibling_speaks_recon(const p2p::PeerId& peer) override { return parts_.siblings->speaks_recon(peer); }
  std::uint8_t sibling_link(const p2p::PeerId& peer) override;
  void send_history_request(const p2p::PeerId& peer, const std::string& group_id, std::int64_t after) override {
    parts_.send_request(peer, group_id, after);
  }
  void mark_sibling_no_recon(const p2p::PeerId& peer, std::string_view reason) override;
  bool take_sibling_cut(const std::string& group_id) override { return parts_.opening->take(group_id); }
  void set_sync_phase(const std::string& group_id, std::uint8_t phase) override { parts_.sync_phase(group_id, phase); }
  void note_source_event(const std::string& group_id, const p2p::PeerId& source,
                         const core::SourceEvent& event) override {
    parts_.source_event(group_id, source, event);
  }
  std::uint8_t source_standing(const std::string& group_id, const p2p::PeerId& peer) override {
    return parts_.source_standing(group_id, peer);
  }

 private:
  NodeHistoryHostParts parts_;
};

}  // namespace corvetail::app::swarm_task
