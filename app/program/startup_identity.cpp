/*
 * Loads the account identity, then the values that depend on it, in a fixed chain where the first
 * failure ends the step with its own short text and the underlying cause. A caller gets all six
 * values or none.
 */
#include "app/program/startup_identity.hpp"

#include "core/identity/profile_file.hpp"
#include "core/identity/x25519_secret.hpp"

namespace corvetail::app {

tl::expected<StartupIdentity, StartupFailure> load_startup_identity(const std::filesystem::path& account_folder,
                                                                    const core::DataProtection& protection) {
  auto identity = core::load_or_create_identity(account_folder, protection);
  if (!identity) return tl::unexpected(StartupFailure{"Failed to load identity", identity.error().message});
  // Takes the identity's keypair, so it cannot come before the load above.
  auto device = core::replace_broken_device_key(account_folder, identity->keypair, protection);
  if (!device) return tl::unexpected(StartupFailure{"Failed to load device key", device.error().message});
  // Worked out, like the X25519 secret below, before the return moves `identity` away.
  const auto peer_id = core::keypair_peer_id(*identity);
  auto profile = core::load_profile(account_folder, peer_id.to_bytes());
  if (!profile) return tl::unexpected(StartupFailure{"Failed to load profile", profile.error().message});
  const auto x25519_secret = core::identity_x25519_secret(identity->keypair);
  auto node_peer_id = p2p::PeerId::from_public_key(device->keypair.public_key());
  return StartupIdentity{std::move(*identity), std::move(*device), peer_id, std::move(node_peer_id), std::move(*profile),
                         x25519_secret};
}

}  // namespace corvetail::app
