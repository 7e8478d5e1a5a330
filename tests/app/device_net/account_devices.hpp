#pragma once
// An account with several devices, as a node's device registry learns them from the
// certificates in their identify texts: each new device is certified by the account key from
// the system clock's now for 1000 s and recorded in the registry given.
#include <gtest/gtest.h>

#include "app/state/network/device_certificate_check.hpp"
#include "core/node/device_certificate.hpp"
#include "core/store/store_clock.hpp"
#include "p2p/identity/keypair.hpp"

namespace corvetail::app::testing {

struct TestAccount {
  p2p::Keypair key = p2p::Keypair::generate_ed25519();

  p2p::PeerId peer() const { return p2p::PeerId::from_public_key(key.public_key()); }

  p2p::PeerId device_in(swarm_task::SharedDeviceRegistry& registry) const {
    return certify_in(registry, p2p::Keypair::generate_ed25519());
  }

  /// Records `device` as this account's in `registry`; its peer id.
  p2p::PeerId certify_in(swarm_task::SharedDeviceRegistry& registry, const p2p::Keypair& device) const {
    const auto now = static_cast<std::uint64_t>(core::store_now_seconds());
    const auto peer = p2p::PeerId::from_public_key(device.public_key());
    auto certificate = core::sign_device_certificate(key, device, now, 1000);
    EXPECT_TRUE(certificate);
    std::lock_guard lock(registry.mutex);
    EXPECT_TRUE(registry.registry.record(peer, *certificate, now));
    return peer;
  }
};

}  // namespace corvetail::app::testing
