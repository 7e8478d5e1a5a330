#include "app/commands/identity/install_identity.hpp"

#include <spdlog/spdlog.h>

#include <mutex>

#include "app/commands/identity/identity_target.hpp"
#include "app/state/restore_status.hpp"
#include "core/identity/device_key.hpp"
#include "core/store/restore_marks.hpp"
#include "core/store/store_clock.hpp"

namespace corvetail::app {

Result<std::string> install_identity(const AppState& state, const OpenAccount& open, std::string_view phrase,
                                     const p2p::PeerId& peer, InstallVariant variant) {
  // Two installations at once (a restore while a new identity is being made) would write the
  // same folders and "active_account" in turns; one at a time, whichever came first wins.
  static std::mutex one_at_a_time;
  std::lock_guard lock(one_at_a_time);
  auto choice = choose_identity_target(open, peer);
  if (choice.target == IdentityTarget::InPlace) return install_in_place(state, open, phrase, peer, variant);
  return install_into_account_folder(state, open, phrase, peer, variant, choice.identity_folder);
}

Result<void> mark_restore_or_creation(core::SqliteStore& store, std::string_view account, InstallVariant variant,
                                      std::uint64_t root_seen) {
  if (variant == InstallVariant::Restore) {
    return begin_restore_and_wake(store, core::store_now_seconds(), account, root_seen);
  }
  return core::mark_created_here(store, account);
}

void ensure_device_key(const std::filesystem::path& folder, const core::DataProtection& protection) {
  if (auto device = core::load_or_create_device_key(folder, protection); !device) {
    spdlog::warn("[DEVICE] no se pudo crear la clave de red de este dispositivo: {}", device.error().message);
  }
}

}  // namespace corvetail::app
