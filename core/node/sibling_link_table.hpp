#pragma once
// The account's other devices ("siblings") connected right now: how each is reached and whether
// it speaks the reconciliation protocol. Identify information adds and removes siblings (the
// verdict comes from the device certificates); connection events only move or drop them.
//
// `version` counts changes of presence or of the link, so a reader can tell a fresh set from
// a stale one; a change of the reconciliation flag alone is not counted. `arrivals` counts
// entries into the set. One table per node behind one mutex held for a single operation.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "p2p/core/poll.hpp"
#include "p2p/core/waker.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::core {

/// How a sibling is reached; `None` (no usable connection) is never stored.
enum class LinkKind : std::uint8_t { Relay = 0, Direct = 1, Lan = 2, None = 3 };

struct SiblingLink {
  bool recon = false;
  LinkKind link = LinkKind::Relay;
  bool operator==(const SiblingLink&) const = default;
};

struct SiblingUpdate {
  enum class Kind : std::uint8_t { Added, LinkChanged, ReconChanged, Disconnected, NoLongerSibling, Unchanged };
  Kind kind = Kind::Unchanged;
  /// The entry before and after the update, for the caller's log line.
  std::optional<SiblingLink> before;
  std::optional<SiblingLink> after;
};

struct DeviceSnapshot {
  std::vector<std::pair<p2p::PeerId, SiblingLink>> devices;  // ordered by peer id
  std::uint32_t version = 0;
};

class SiblingLinkTable {
 public:
  /// Identify information arrived: a sibling is added or updated (a `None` link counts as a
  /// relay), a peer that is no longer a sibling leaves.
  SiblingUpdate identified(const p2p::PeerId& peer, bool is_sibling, bool recon, LinkKind link);
  /// A connection opened or closed: a sibling without connections leaves; a changed usable
  /// link is stored. Never adds a peer.
  SiblingUpdate connection_changed(const p2p::PeerId& peer, std::uint32_t still_connected, LinkKind link);

  bool contains(const p2p::PeerId& peer) const;
  /// False for a peer that is not in the table.
  bool speaks_recon(const p2p::PeerId& peer) const;
  DeviceSnapshot snapshot() const;
  std::uint32_t version() const;
  std::uint64_t arrivals() const;
  /// Ready once the version is no longer `seen`; until then the task is woken at the change.
  p2p::Poll<void> poll_changed(p2p::Context& cx, std::uint32_t seen);

 private:
  /// Counts the change between `before` and `after` of one entry and wakes who waits for one.
  void count_change(const std::optional<SiblingLink>& before, const std::optional<SiblingLink>& after);
  void count_version(const std::optional<SiblingLink>& before, const std::optional<SiblingLink>& after);

  mutable std::mutex mutex_;
  std::map<p2p::PeerId, SiblingLink> links_;
  std::uint32_t version_ = 0;
  std::uint64_t arrivals_ = 0;
  std::vector<p2p::Waker> watchers_;
};

/// "relay", "direct" or "lan" (the interface's names); "none" for `None`.
std::string_view link_kind_name(LinkKind link);

}  // namespace corvetail::core
