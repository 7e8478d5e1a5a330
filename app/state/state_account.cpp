/*
 * Holds the running identity, its recovery phrase and the own profile, each behind its own mutex.
 * Start-up passes everything through `fill_account_cell` into `set`, which succeeds once;
 * afterwards readers get copies, or a shared pointer to the constant identity. No method holds two
 * of the locks at once, so their order can't deadlock.
 */
#include "app/state/state_account.hpp"

#include <sodium.h>

#include "app/program/startup_identity.hpp"
#include "core/identity/profile_file.hpp"

namespace corvetail::app {
namespace {

void wipe(std::string& secret) {
  sodium_memzero(secret.data(), secret.size());
  secret.clear();
}

}  // namespace

AccountCell::~AccountCell() { wipe(seed_phrase_); }

// The identity decides who wins: a second call finds `running_` filled, wipes the phrase it was
// handed and leaves phrase and profile alone.
bool AccountCell::set(RunningIdentity running, std::string seed_phrase, core::UserIdentity profile) {
  {
    std::lock_guard lock(running_mutex_);
    if (running_) {
      wipe(seed_phrase);
      return false;
    }
    running_ = std::make_shared<const RunningIdentity>(std::move(running));
  }
  replace_seed_phrase(std::move(seed_phrase));
  std::lock_guard lock(profile_mutex_);
  profile_ = std::move(profile);
  return true;
}

std::shared_ptr<const RunningIdentity> AccountCell::running() const {
  std::lock_guard lock(running_mutex_);
  return running_;
}

std::string AccountCell::seed_phrase() const {
  std::lock_guard lock(phrase_mutex_);
  return seed_phrase_;
}

void AccountCell::replace_seed_phrase(std::string phrase) {
  std::lock_guard lock(phrase_mutex_);
  // Wiped before the move, because assignment alone may free or reuse the old buffer with its text
  // still in it.
  wipe(seed_phrase_);
  seed_phrase_ = std::move(phrase);
}

std::string AccountCell::display_name() const {
  std::lock_guard lock(profile_mutex_);
  return profile_.display_name;
}

Result<void> AccountCell::save_display_name(std::string name) {
  auto identity = running();
  // Without an identity there is no account folder to write to, so the name stays unchanged too.
  if (!identity) return fail("La identidad todavía no está cargada");
  std::lock_guard lock(profile_mutex_);
  return core::save_profile(profile_, std::move(name), identity->account_folder);
}

void fill_account_cell(AccountCell& cell, const StartupIdentity& identity, const std::filesystem::path& account_folder,
                       const std::filesystem::path& data_root, const core::DataProtection& protection) {
  // The protection lives as long as the process (or the caller's run): not owned here.
  std::shared_ptr<const core::DataProtection> unowned(std::shared_ptr<const core::DataProtection>(), &protection);
  // `unowned` points at the protection but has no owner, so dropping its last copy destroys
  // nothing.
  cell.set(RunningIdentity{identity.identity.keypair, identity.peer_id, account_folder, data_root,
                           identity.identity.created, std::move(unowned), identity.node_peer_id},
           identity.identity.phrase, identity.profile);
}

}  // namespace corvetail::app
