// Which peers count as the account's own devices: the account itself, and a device while the
// certificate the registry holds for it is fresh.
#include "app/state/network/device_certificate_check.hpp"

#include <gtest/gtest.h>

#include "core/node/device_certificate.hpp"
#include "p2p/identity/keypair.hpp"

namespace corvetail::app::swarm_task {
namespace {

constexpr std::int64_t kNow = 1'700'000'000;

struct Key {
  p2p::Keypair key = p2p::Keypair::generate_ed25519();
  p2p::PeerId peer() const { return p2p::PeerId::from_public_key(key.public_key()); }
};

/// Records `device` as a device of `account` in `registry`, its certificate ending at `kNow`.
void record_device(SharedDeviceRegistry& registry, const Key& account, const Key& device) {
  auto certificate = core::sign_device_certificate(account.key, device.key, kNow - 1000, 1000);
  ASSERT_TRUE(certificate);
  ASSERT_EQ(core::certificate_not_after(*certificate), static_cast<std::uint64_t>(kNow));
  ASSERT_TRUE(registry.registry.record(device.peer(), *certificate, kNow - 1));
}

TEST(OwnDeviceTest, TheAccountAndItsFreshDevicesAreOwn) {
  auto registry = std::make_shared<SharedDeviceRegistry>();
  Key account, device, other_account, other_device, stranger;
  record_device(*registry, account, device);
  record_device(*registry, other_account, other_device);
  std::int64_t now = kNow;
  const auto own = own_device_test(registry, account.peer(), [&] { return now; }, {});
  struct Case {
    const char* name;
    p2p::PeerId peer;
    std::int64_t now;
    bool own;
  };
  const std::vector<Case> cases{
      {"the account itself", account.peer(), kNow, true},
      {"its device within the registry's grace", device.peer(), kNow + 600, true},
      {"its device once the certificate is stale", device.peer(), kNow + 601, false},
      {"its device with a clock before 1970", device.peer(), -1, true},
      {"another account's device", other_device.peer(), kNow, false},
      {"a stranger", stranger.peer(), kNow, false},
  };
  for (const auto& c : cases) {
    now = c.now;
    EXPECT_EQ(own(c.peer), c.own) << c.name;
  }
  const auto also_stranger = own_device_test(
      registry, account.peer(), [] { return kNow; }, [&](const p2p::PeerId& peer) { return peer == stranger.peer(); });
  EXPECT_TRUE(also_stranger(stranger.peer()));
  EXPECT_FALSE(also_stranger(other_device.peer()));
}

}  // namespace
}  // namespace corvetail::app::swarm_task
