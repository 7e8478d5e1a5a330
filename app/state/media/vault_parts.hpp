#pragma once
// The vault's shared parts in AppState: the own objects published in this run, the content
// ids a Lethe node has confirmed holding, and the neighbour services the vault calls.
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "app/state/media/own_backups.hpp"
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
  std::shared_ptr<OwnBackups> own_backups = std::make_shared<OwnBackups>();
  std::shared_ptr<BackupConfirmations> backup_confirmed = std::make_shared<BackupConfirmations>();
  std::shared_ptr<VaultNeighbours> neighbours = std::make_shared<VaultWishLog>();
};

}  // namespace corvetail::app
