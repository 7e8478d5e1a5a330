#include "core/node/device_registry.hpp"

#include <algorithm>
#include <limits>

namespace corvetail::core {

DeviceRegistry::DeviceRegistry(std::optional<p2p::PeerId> own_account) : own_account_(std::move(own_account)) {
  entries_.reserve(kCapacity);
}

bool DeviceRegistry::is_live(const Entry& entry, std::uint64_t now) {
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  auto until = entry.not_after > max - kDeviceCertificateSkew ? max : entry.not_after + kDeviceCertificateSkew;
  return now <= until;
}

bool DeviceRegistry::make_room(const p2p::PeerId& account, std::uint64_t expiry, std::uint64_t now) {
  if (entries_.size() < kCapacity) return true;
  std::erase_if(entries_, [now](const auto& item) { return !is_live(item.second, now); });
  if (entries_.size() < kCapacity) return true;

  auto earliest = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (own_account_ && it->second.account == *own_account_) continue;
    if (earliest == entries_.end() || it->second.not_after < earliest->second.not_after) earliest = it;
  }
  if (earliest == entries_.end()) return false;
  bool ours = own_account_ && account == *own_account_;
  if (!ours && earliest->second.not_after >= expiry) return false;
  entries_.erase(earliest);
  return true;
}

tl::expected<void, DeviceRegistryError> DeviceRegistry::record(const p2p::PeerId& peer,
                                                               const DeviceCertificate& certificate,
                                                               std::uint64_t now) {
  using Kind = DeviceRegistryError::Kind;
  if (auto checked = check_device_certificate(certificate, now); !checked) {
    return tl::unexpected(DeviceRegistryError{Kind::Cert, checked.error()});
  }
  if (certificate_device(certificate) != peer) return tl::unexpected(DeviceRegistryError{Kind::WrongPeer});
  auto account = certificate_account(certificate);
  auto expiry = certificate_not_after(certificate);

  if (auto found = entries_.find(peer); found != entries_.end()) {
    auto& entry = found->second;
    bool renewal = entry.account == account && entry.not_after < expiry;
    // A live device never changes account; a second certificate naming another is ignored.
    if (!is_live(entry, now) || renewal) entry = Entry{account, expiry};
    return {};
  }

  if (!make_room(account, expiry, now)) return tl::unexpected(DeviceRegistryError{Kind::Full});
  auto devices = std::count_if(entries_.begin(), entries_.end(), [&](const auto& item) {
    return item.second.account == account && is_live(item.second, now);
  });
  if (static_cast<std::size_t>(devices) >= kMaxDevicesPerAccount) {
    return tl::unexpected(DeviceRegistryError{Kind::TooManyForAccount});
  }
  entries_.emplace(peer, Entry{account, expiry});
  return {};
}

p2p::PeerId DeviceRegistry::account_of(const p2p::PeerId& peer, std::uint64_t now) const {
  auto found = entries_.find(peer);
  if (found == entries_.end() || !is_live(found->second, now)) return peer;
  return found->second.account;
}

std::vector<p2p::PeerId> DeviceRegistry::devices_of(const p2p::PeerId& account, std::uint64_t now) const {
  std::vector<std::pair<Bytes, p2p::PeerId>> devices;
  for (const auto& [device, entry] : entries_) {
    if (entry.account == account && is_live(entry, now)) devices.emplace_back(device.to_bytes(), device);
  }
  std::sort(devices.begin(), devices.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<p2p::PeerId> sorted;
  sorted.reserve(devices.size());
  for (auto& [bytes, device] : devices) sorted.push_back(std::move(device));
  return sorted;
}

}  // namespace corvetail::core
