#pragma once
// What the Lethe storage role shares between the network task, its own tasks and the
// interface feeds: the settings the node answers offers by, which attesters hold which content
// ids, the attester counts waiting for the next interface batch, and who the node is as a Lethe
// node. Every copy of the state shares the same cells; each is locked only for its one operation.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/state/network/lethe_hits.hpp"
#include "core/media/lethe_quota.hpp"
#include "core/node/attestation_holders.hpp"
#include "p2p/identity/keypair.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app {

/// The role's running settings: start-up reads them, the role's commands change them.
struct LetheSettings {
  bool enabled = false;
  std::uint8_t shard_bits = 0;
  std::vector<std::string> shard_prefixes;
  /// Offered capacity in GB; 0 is unlimited.
  std::uint32_t capacity_gb = 50;
  /// Unix seconds of the last switch of the role; 0: never switched.
  std::uint64_t updated_at = 0;
  bool operator==(const LetheSettings&) const = default;
};

class LetheSettingsCell {
 public:
  LetheSettings get() const {
    std::lock_guard lock(mutex_);
    return settings_;
  }
  void set(LetheSettings settings) {
    std::lock_guard lock(mutex_);
    settings_ = std::move(settings);
  }
  /// Changes some fields under the lock, so a writer of other fields at the same time keeps its own.
  void update(const std::function<void(LetheSettings&)>& change) {
    std::lock_guard lock(mutex_);
    change(settings_);
  }

 private:
  mutable std::mutex mutex_;
  LetheSettings settings_;
};

/// Content id -> distinct peers now known to attest it; each accepted attestation replaces its
/// entry, the feed drains the whole map.
struct AttestationBatch {
  std::mutex mutex;
  std::map<std::string, std::uint32_t> counts;
};

/// The key the node runs under on the network, and its peer id: what its attestations are signed
/// with and what its shard is chosen from. Other nodes fetch an attested fragment from the signer,
/// so both must be the device's, never the account's that every device of the account shares.
struct LetheNodeKey {
  p2p::Keypair keypair;
  p2p::PeerId peer_id;

  static LetheNodeKey of(const p2p::Keypair& keypair) {
    return {keypair, p2p::PeerId::from_public_key(keypair.public_key())};
  }
};

struct LetheCells {
  std::shared_ptr<LetheSettingsCell> settings = std::make_shared<LetheSettingsCell>();
  std::shared_ptr<core::AttestationHolders> attestation_holders = std::make_shared<core::AttestationHolders>();
  std::shared_ptr<AttestationBatch> attestation_batch = std::make_shared<AttestationBatch>();
  /// The space the role may fill (start-up sets it; none: fragments are taken without a gate).
  std::shared_ptr<core::LetheQuota> quota;
  /// The objects served today from the fragments this node keeps.
  std::shared_ptr<LetheHitsToday> hits_today = std::make_shared<LetheHitsToday>();
  /// Start-up sets it from the device key (the account key where the folder has none); none: no
  /// attestation is signed and the role's shard cannot be chosen yet.
  std::shared_ptr<const LetheNodeKey> node;
};

}  // namespace corvetail::app
