/*
 * Exercises the registry that maps a device's peer id to the account that certified it. Time is a
 * plain argument in seconds to the calls that need it, so expiry is tested by adding to kNow
 * instead of waiting. The first tests start from an empty registry and check recording, renewal,
 * expiry and the per-account limit. The last ones copy a registry filled once for the whole suite
 * and check what gives way when there is no room.
 */
#include "core/node/device_registry.hpp"

#include <gtest/gtest.h>

namespace corvetail::core {
namespace {

constexpr std::uint64_t kNow = 1'700'000'000;
using Kind = DeviceRegistryError::Kind;

struct Device {
  p2p::Keypair key = p2p::Keypair::generate_ed25519();
  p2p::PeerId peer() const { return p2p::PeerId::from_public_key(key.public_key()); }
};

struct Account {
  p2p::Keypair key = p2p::Keypair::generate_ed25519();
  p2p::PeerId peer() const { return p2p::PeerId::from_public_key(key.public_key()); }
  // The lifetime counts from not_before, so the defaults expire at kNow + 1000. Dereferencing the
  // result requires that signing succeeds.
  DeviceCertificate certify(const Device& device, std::uint64_t not_before = kNow, std::uint64_t lifetime = 1000) {
    return *sign_device_certificate(key, device.key, not_before, lifetime);
  }
};

TEST(DeviceRegistry, RecordsDevicesOfAnAccount) {
  DeviceRegistry registry;
  Account account;
  Device a, b, stranger;
  ASSERT_TRUE(registry.record(a.peer(), account.certify(a), kNow));
  ASSERT_TRUE(registry.record(b.peer(), account.certify(b), kNow));
  EXPECT_EQ(registry.account_of(a.peer(), kNow), account.peer());
  // A peer with no live entry is answered with its own id, as if it were its own account.
  EXPECT_EQ(registry.account_of(stranger.peer(), kNow), stranger.peer());

  auto devices = registry.devices_of(account.peer(), kNow);
  ASSERT_EQ(devices.size(), 2u);
  // Keys are random, so a may sort after b; strict ascending order has to come from the registry
  // and not from the order of recording.
  EXPECT_LT(devices[0].to_bytes(), devices[1].to_bytes());
}

TEST(DeviceRegistry, RefusesCertificatesOfOtherPeersAndBadOnes) {
  DeviceRegistry registry;
  Account account;
  Device a, b;
  // The certificate is valid but names a's key, while b is the peer presenting it.
  EXPECT_EQ(registry.record(b.peer(), account.certify(a), kNow).error().kind, Kind::WrongPeer);
  // This is 601 s past the expiry at kNow + 1000, one second beyond the ten minutes of tolerance.
  auto expired = registry.record(a.peer(), account.certify(a), kNow + 1000 + 601);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error(), (DeviceRegistryError{Kind::Cert, DeviceCertError::Expired}));
}

TEST(DeviceRegistry, EntriesStayLiveTenMinutesPastExpiry) {
  DeviceRegistry registry;
  Account account;
  Device a;
  ASSERT_TRUE(registry.record(a.peer(), account.certify(a), kNow));
  EXPECT_EQ(registry.account_of(a.peer(), kNow + 1000 + 599), account.peer());
  EXPECT_EQ(registry.account_of(a.peer(), kNow + 1000 + 601), a.peer());
  EXPECT_TRUE(registry.devices_of(account.peer(), kNow + 1000 + 601).empty());
}

TEST(DeviceRegistry, LiveDeviceKeepsItsAccountButTakesRenewals) {
  DeviceRegistry registry;
  Account account, other;
  Device a;
  ASSERT_TRUE(registry.record(a.peer(), account.certify(a), kNow));
  // Recording succeeds although the certificate of the second account has no effect while the
  // first entry is live.
  ASSERT_TRUE(registry.record(a.peer(), other.certify(a), kNow));
  EXPECT_EQ(registry.account_of(a.peer(), kNow), account.peer());

  // The renewal expires at kNow + 1500 and so lives through kNow + 2100. Under the first
  // certificate the entry would have ended after kNow + 1600.
  ASSERT_TRUE(registry.record(a.peer(), account.certify(a, kNow + 500), kNow + 500));
  EXPECT_EQ(registry.account_of(a.peer(), kNow + 1500 + 600), account.peer());

  // Once the entry is dead, a certificate of another account replaces it.
  auto later = kNow + 1500 + 601;
  ASSERT_TRUE(registry.record(a.peer(), other.certify(a, later), later));
  EXPECT_EQ(registry.account_of(a.peer(), later), other.peer());
}

TEST(DeviceRegistry, AtMostSixteenLiveDevicesPerAccount) {
  DeviceRegistry registry;
  Account account;
  std::vector<Device> devices(17);
  for (int i = 0; i < 15; ++i) ASSERT_TRUE(registry.record(devices[i].peer(), account.certify(devices[i]), kNow));
  // The sixteenth expires early, so it dies first.
  ASSERT_TRUE(registry.record(devices[15].peer(), account.certify(devices[15], kNow, 10), kNow));
  EXPECT_EQ(registry.record(devices[16].peer(), account.certify(devices[16]), kNow).error().kind,
            Kind::TooManyForAccount);
  // At kNow + 611 the short entry is one second past its tolerance, while the other fifteen live
  // until kNow + 1600, so exactly one place is free.
  auto later = kNow + 10 + 601;
  EXPECT_TRUE(registry.record(devices[16].peer(), account.certify(devices[16]), later));
}

// Fills the registry with devices of throw-away accounts, 16 to an account, each expiring
// at `not_before + lifetime`; the first one expires a second earlier than the rest.
void fill(DeviceRegistry& registry, std::size_t count) {
  Account account;
  for (std::size_t i = 0; i < count; ++i) {
    // A new account every sixteen devices keeps the fill below the per-account limit, which would
    // otherwise refuse the seventeenth.
    if (i % 16 == 0) account = Account{};
    Device device;
    auto lifetime = i == 0 ? 999u : 1000u;
    ASSERT_TRUE(registry.record(device.peer(), account.certify(device, kNow, lifetime), kNow));
  }
}

// Shares one full registry between tests, because filling it costs a key pair and a signature per
// entry. Tests change a copy of it, so their order doesn't matter.
class FullDeviceRegistry : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    own_ = new Account;
    // Passing the account's peer id marks it as the registry's own, which is what sets the sibling
    // apart from the foreign entries.
    full_ = new DeviceRegistry(own_->peer());
    Device sibling;
    sibling_ = new p2p::PeerId(sibling.peer());
    ASSERT_TRUE(full_->record(sibling.peer(), own_->certify(sibling, kNow, 10), kNow));
    // The sibling already holds one place, so this brings the size to exactly kCapacity.
    fill(*full_, DeviceRegistry::kCapacity - 1);
  }
  static void TearDownTestSuite() {
    delete full_;
    delete own_;
    delete sibling_;
  }
  static Account* own_;
  static DeviceRegistry* full_;
  static p2p::PeerId* sibling_;
};
Account* FullDeviceRegistry::own_ = nullptr;
DeviceRegistry* FullDeviceRegistry::full_ = nullptr;
p2p::PeerId* FullDeviceRegistry::sibling_ = nullptr;

TEST_F(FullDeviceRegistry, EvictsTheEarliestForeignEntryOnlyForALaterOne) {
  DeviceRegistry registry = *full_;
  ASSERT_EQ(registry.size(), DeviceRegistry::kCapacity);
  Account newcomer;
  Device same_second, later;
  // The earliest foreign entry also expires at kNow + 999, and a tie is not enough to evict it.
  EXPECT_EQ(registry.record(same_second.peer(), newcomer.certify(same_second, kNow, 999), kNow).error().kind,
            Kind::Full);
  ASSERT_TRUE(registry.record(later.peer(), newcomer.certify(later, kNow, 1000), kNow));
  EXPECT_EQ(registry.size(), DeviceRegistry::kCapacity);
  EXPECT_EQ(registry.account_of(later.peer(), kNow), newcomer.peer());
  // The sibling expires first of all but is never the one evicted.
  EXPECT_EQ(registry.account_of(*sibling_, kNow), own_->peer());
  Device another;
  // With the 999 entry gone, the foreign entries left expire at kNow + 1000, so this is a tie
  // again.
  EXPECT_EQ(registry.record(another.peer(), newcomer.certify(another, kNow, 1000), kNow).error().kind, Kind::Full);
}

TEST_F(FullDeviceRegistry, OwnDevicesAlwaysFindRoom) {
  DeviceRegistry registry = *full_;
  Device sibling;
  // It expires at kNow + 1, sooner than anything stored, yet is admitted because it belongs to the
  // own account.
  ASSERT_TRUE(registry.record(sibling.peer(), own_->certify(sibling, kNow, 1), kNow));
  EXPECT_EQ(registry.account_of(sibling.peer(), kNow), own_->peer());
  EXPECT_EQ(registry.size(), DeviceRegistry::kCapacity);
}

TEST_F(FullDeviceRegistry, DeadEntriesArePurgedFirst) {
  DeviceRegistry registry = *full_;
  // The latest entries expire at kNow + 1000 and live through kNow + 1600, so at kNow + 1601 the
  // whole fill is dead.
  auto later = kNow + 1000 + 601;
  Account newcomer;
  Device device;
  ASSERT_TRUE(registry.record(device.peer(), newcomer.certify(device, later, 5), later));
  EXPECT_EQ(registry.size(), 1u);
}

}  // namespace
}  // namespace corvetail::core
