// The identity replaces the open folder's own: the open store stays (it is empty, the same
// account's, or already keeps rows of the installed account).
#include <spdlog/spdlog.h>

#include "app/commands/identity/account_folders.hpp"
#include "app/commands/identity/install_identity.hpp"
#include "core/identity/device_key.hpp"
#include "core/identity/identity.hpp"
#include "core/identity/profile_file.hpp"
#include "core/store/settings.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::app {
namespace {

// The account root seen so far, so a restore of the running account does not start over.
std::uint64_t root_seen_so_far(core::SqliteStore& store) {
  auto text = core::get_config(store, "acct:root_seen");
  if (!text || !*text) return 0;
  auto value = core::parse_config_int(**text);
  return value && *value >= 0 && (**text)[0] != '+' ? static_cast<std::uint64_t>(*value) : 0;
}

}  // namespace

Result<std::string> install_in_place(const AppState& state, const OpenAccount& open, std::string_view phrase,
                                     const p2p::PeerId& new_peer, InstallVariant variant) {
  const RunningIdentity& running = *open.identity;
  const auto& folder = running.account_folder;
  const auto& protection = *running.protection;
  if (auto old_peer = folder_identity(folder, protection); old_peer && *old_peer != new_peer) {
    if (auto saved = back_up_replaced_identity(folder, old_peer->to_base58()); !saved) return tl::unexpected(saved.error());
  }
  auto written = core::restore_identity_from_mnemonic(folder, phrase, protection);
  if (!written) return tl::unexpected(written.error());
  const p2p::PeerId peer = core::keypair_peer_id(*written);
  if (peer != running.peer_id) {
    std::error_code ignored;
    std::filesystem::remove(folder / core::kProfileFile, ignored);
    core::remove_device_key(folder);
  }
  if (variant == InstallVariant::Restore) ensure_device_key(folder, protection);
  (void)core::set_config(*open.store, kSeedAcknowledgedKey, variant == InstallVariant::Restore ? "true" : "false");
  if (auto marked = mark_restore_or_creation(*open.store, hex_encode(peer.to_bytes()), variant,
                                            root_seen_so_far(*open.store));
      !marked) {
    spdlog::warn("{}{}", variant == InstallVariant::Restore ? kRestoreStartNotNoted : kCreationNotNoted,
                 marked.error().message);
  }
  state.account->replace_seed_phrase(std::move(written->phrase));
  return peer.to_base58();
}

}  // namespace corvetail::app
