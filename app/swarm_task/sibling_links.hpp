#pragma once
// Which of the account's other devices ("hermanos") are connected right now, how (relay, direct,
// LAN) and whether each speaks reconciliation. Identify decides who is a sibling (from the
// device certificates); connections opening and closing keep the link current. Every change of
// presence or link moves `version`; every arrival moves `arrivals`, so readers can tell that
// something changed since they last looked.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/swarm_task/peer_links.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::swarm_task {

enum class LinkKind : std::uint8_t { Relay = 0, Direct = 1, Lan = 2, None = 3 };

struct SiblingLink {
  bool recon = false;
  LinkKind link = LinkKind::Relay;
  bool operator==(const SiblingLink&) const = default;
};

enum class SiblingUpdate { Added, LinkChanged, ReconChanged, Disconnected, NoLongerSibling, Unchanged };

/// The best link among the peer's connections: a direct LAN one, else a direct one, else a
/// relayed one; `None` without a table.
LinkKind best_link(const PeerConnectionTable* table);

class SiblingLinkTable {
 public:
  /// On identify: a sibling enters or is updated, a peer that is no longer one leaves.
  SiblingUpdate identified(const p2p::PeerId& peer, bool is_sibling, bool recon, LinkKind link);
  /// On every connection opened or closed; never adds a sibling.
  SiblingUpdate connection_changed(const p2p::PeerId& peer, std::uint32_t still_connected, LinkKind link);

  bool recon(const p2p::PeerId& peer) const;
  bool contains(const p2p::PeerId& peer) const;
  /// Sorted by peer id, with the version they were read at.
  std::pair<std::vector<std::pair<p2p::PeerId, SiblingLink>>, std::uint32_t> snapshot() const;
  std::uint64_t arrivals() const;

 private:
  void count_change(bool was, const SiblingLink& before, const p2p::PeerId& peer);

  mutable std::mutex mutex_;
  std::map<p2p::PeerId, SiblingLink> links_;
  std::uint32_t version_ = 0;
  std::uint64_t arrivals_ = 0;
};

}  // namespace corvetail::app::swarm_task
