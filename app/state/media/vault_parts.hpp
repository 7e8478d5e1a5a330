#pragma once
// The vault's shared parts in AppState: the content ids a Lethe node has confirmed holding and
// the live-album neighbour the vault calls.
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "app/state/media/vault_neighbours.hpp"

namespace corvetail::app {

/// Content ids a Lethe node confirmed holding; readers take a copy.
class BackupConfirmations {
 public:
  void confirm(const std::string& cid) {
    std::lock_guard lock(mutex_);
    cids_.insert(cid);
  }
  std::set<std::string> copy() const {
    std::lock_guard lock(mutex_);
    return cids_;
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::string> cids_;
};

struct VaultParts {
  std::shared_ptr<BackupConfirmations> backup_confirmed = std::make_shared<BackupConfirmations>();
  /// Installed by start-up (the live-album neighbour).
  std::shared_ptr<VaultNeighbours> neighbours;
};

}  // namespace corvetail::app
