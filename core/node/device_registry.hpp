#pragma once
// Which account each peer belongs to, learned from the device certificates peers announce.
// One registry per node, shared behind one mutex held for a single call.
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/node/device_certificate.hpp"

namespace corvetail::core {

struct DeviceRegistryError {
  enum class Kind : std::uint8_t { Cert, WrongPeer, TooManyForAccount, Full };
  Kind kind;
  DeviceCertError cert = DeviceCertError::WrongSize;  // for Cert
  bool operator==(const DeviceRegistryError&) const = default;
};

class DeviceRegistry {
 public:
  static constexpr std::size_t kCapacity = 8192;
  static constexpr std::size_t kMaxDevicesPerAccount = 16;

  /// Devices of `own_account` are never evicted to make room for other accounts' devices, so
  /// a flood of throw-away certificates cannot push our sibling devices out.
  explicit DeviceRegistry(std::optional<p2p::PeerId> own_account = std::nullopt);

  /// Records that `peer` (the connection's peer) is a device of the certificate's account.
  tl::expected<void, DeviceRegistryError> record(const p2p::PeerId& peer, const DeviceCertificate& certificate,
                                                 std::uint64_t now);
  /// The account of a live entry for `peer`, else `peer` itself.
  p2p::PeerId account_of(const p2p::PeerId& peer, std::uint64_t now) const;
  /// The live devices of `account`, ordered by their byte form.
  std::vector<p2p::PeerId> devices_of(const p2p::PeerId& account, std::uint64_t now) const;

  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    p2p::PeerId account;
    std::uint64_t not_after;
  };

  static bool is_live(const Entry& entry, std::uint64_t now);
  /// Makes room for one more entry; false when none can be made for a device of `account`
  /// expiring at `expiry`.
  bool make_room(const p2p::PeerId& account, std::uint64_t expiry, std::uint64_t now);

  std::optional<p2p::PeerId> own_account_;
  std::unordered_map<p2p::PeerId, Entry> entries_;
};

}  // namespace corvetail::core
