#pragma once
// The running identity as the commands see it: its key pair and peer id, the open account
// folder and the data root (fixed for the whole run), the recovery phrase and the own profile.
// Start-up fills the cell once. The phrase is replaced when an identity is installed for the
// next start; the profile changes when the user renames. Each lock is held only to copy or to
// replace a value (the profile's also while "profile.bin" is written), never across a wait.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/platform/data_protection.hpp"
#include "core/records/user_identity.hpp"
#include "p2p/identity/keypair.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::app {

struct StartupIdentity;

/// What does not change while the node runs.
struct RunningIdentity {
  p2p::Keypair keypair;
  p2p::PeerId peer_id;
  std::filesystem::path account_folder;
  std::filesystem::path data_root;
  bool identity_is_new = false;  // start-up had to make the identity
  std::shared_ptr<const core::DataProtection> protection;
  /// This device's peer id on the network, when it runs under a key of its own.
  std::optional<p2p::PeerId> device_peer_id;

  /// Who the network knows this node as: the device, or the account where it has no key of its own.
  const p2p::PeerId& network_peer() const { return device_peer_id ? *device_peer_id : peer_id; }
};

class AccountCell {
 public:
  AccountCell() = default;
  AccountCell(const AccountCell&) = delete;
  AccountCell& operator=(const AccountCell&) = delete;
  ~AccountCell();

  /// False (and nothing changes) when the cell was already set.
  bool set(RunningIdentity running, std::string seed_phrase, core::UserIdentity profile);
  /// Absent until set.
  std::shared_ptr<const RunningIdentity> running() const;

  /// The running identity's recovery phrase; empty when it has none.
  std::string seed_phrase() const;
  /// The phrase of the identity installed for the next start; the old text is wiped.
  void replace_seed_phrase(std::string phrase);

  std::string display_name() const;
  /// Sets the name and writes the whole profile to "profile.bin" of the account folder, under
  /// the profile lock. On a failed write the name in memory is already the new one.
  Result<void> save_display_name(std::string name);

 private:
  mutable std::mutex running_mutex_;
  std::shared_ptr<const RunningIdentity> running_;
  mutable std::mutex phrase_mutex_;
  std::string seed_phrase_;
  mutable std::mutex profile_mutex_;
  core::UserIdentity profile_;
};

/// Start-up's hand-over of the identity it loaded from `account_folder`, the root's own folder
/// or one of its "accounts". `protection` must outlive every copy of the state.
void fill_account_cell(AccountCell& cell, const StartupIdentity& identity, const std::filesystem::path& account_folder,
                       const std::filesystem::path& data_root, const core::DataProtection& protection);

}  // namespace corvetail::app
