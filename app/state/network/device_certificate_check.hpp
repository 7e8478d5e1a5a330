#pragma once
// Which account a peer's device belongs to, from the device certificate its identify agent
// text carries. A certificate that checks out for the peer is recorded in the node's device
// registry; the registry then tells the account's own other devices apart from strangers.
//
//   auto verdict = check_device_certificate(registry.get(), peer, info.agent_version, unix_now);
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/node/device_registry.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::app::swarm_task {

/// The node's device registry behind the one lock every user takes for a single call.
struct SharedDeviceRegistry {
  explicit SharedDeviceRegistry(std::optional<p2p::PeerId> own_account = std::nullopt) : registry(own_account) {}
  std::mutex mutex;
  core::DeviceRegistry registry;
};

struct DeviceCertificateVerdict {
  enum class Kind { NotApplicable, Valid, Invalid };
  Kind kind = Kind::NotApplicable;
  /// For Valid: the account the certificate names.
  std::optional<p2p::PeerId> account;
  /// For Invalid: why the certificate does not hold.
  std::string reason;
};

/// Not applicable without a registry or without a readable certificate in the agent text;
/// otherwise the registry's verdict on the certificate for this peer at `unix_now`.
DeviceCertificateVerdict check_device_certificate(SharedDeviceRegistry* registry, const p2p::PeerId& peer,
                                                  std::string_view agent_text, std::int64_t unix_now);

std::string_view device_registry_error_text(const core::DeviceRegistryError& error);

/// True for the peers the registry ties to `own_account` now, and for those `also` accepts.
std::function<bool(const p2p::PeerId&)> own_device_test(std::shared_ptr<SharedDeviceRegistry> registry,
                                                        p2p::PeerId own_account,
                                                        std::function<std::int64_t()> unix_now,
                                                        std::function<bool(const p2p::PeerId&)> also);

}  // namespace corvetail::app::swarm_task
