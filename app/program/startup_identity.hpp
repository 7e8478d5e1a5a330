#pragma once
// Start-up's identity step: the account identity, the device key, the own peer id, the
// profile and the identity's X25519 secret, loaded (or made) in the account folder.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <tl/expected.hpp>

#include "core/identity/device_key.hpp"
#include "core/identity/identity.hpp"
#include "core/platform/data_protection.hpp"
#include "core/records/user_identity.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app {

struct StartupIdentity {
  core::LoadedIdentity identity;
  core::DeviceKey device;
  p2p::PeerId peer_id;       // the account's: the identity key's
  p2p::PeerId node_peer_id;  // this device's on the network: the device key's
  core::UserIdentity profile;
  std::array<std::uint8_t, 32> x25519_secret;
};

/// A fatal start-up failure: the short text start-up ends with, and what caused it.
struct StartupFailure {
  std::string text;
  std::string cause;

  std::string to_string() const { return cause.empty() ? text : text + ": " + cause; }
};

/// Fails with "Failed to load identity", "Failed to load device key" or "Failed to load profile".
tl::expected<StartupIdentity, StartupFailure> load_startup_identity(
    const std::filesystem::path& account_folder,
    const core::DataProtection& protection = core::DataProtection::for_current_user());

}  // namespace corvetail::app
