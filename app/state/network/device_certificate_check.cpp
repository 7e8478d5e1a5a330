#include "app/state/network/device_certificate_check.hpp"

#include <algorithm>

namespace corvetail::app::swarm_task {
namespace {

std::uint64_t unix_seconds(std::int64_t now) { return static_cast<std::uint64_t>(std::max<std::int64_t>(now, 0)); }

}  // namespace

std::string_view device_registry_error_text(const core::DeviceRegistryError& error) {
  using Kind = core::DeviceRegistryError::Kind;
  switch (error.kind) {
    case Kind::Cert: return core::device_cert_error_text(error.cert);
    case Kind::WrongPeer: return "el certificado es de otro dispositivo";
    case Kind::TooManyForAccount: return "la cuenta ya tiene demasiados dispositivos";
    case Kind::Full: return "el registro de dispositivos está lleno";
  }
  return "motivo desconocido";
}

DeviceCertificateVerdict check_device_certificate(SharedDeviceRegistry* registry, const p2p::PeerId& peer,
                                                  std::string_view agent_text, std::int64_t unix_now) {
  if (!registry) return {};
  const auto certificate = core::parse_device_certificate(agent_text);
  if (!certificate) return {};
  std::lock_guard lock(registry->mutex);
  if (auto recorded = registry->registry.record(peer, *certificate, unix_seconds(unix_now)); !recorded) {
    return {DeviceCertificateVerdict::Kind::Invalid, std::nullopt, std::string(device_registry_error_text(recorded.error()))};
  }
  return {DeviceCertificateVerdict::Kind::Valid, core::certificate_account(*certificate), {}};
}

std::function<bool(const p2p::PeerId&)> own_device_test(std::shared_ptr<SharedDeviceRegistry> registry,
                                                        p2p::PeerId own_account,
                                                        std::function<std::int64_t()> unix_now,
                                                        std::function<bool(const p2p::PeerId&)> also) {
  return [registry = std::move(registry), own_account = std::move(own_account), unix_now = std::move(unix_now),
          also = std::move(also)](const p2p::PeerId& peer) {
    if (also && also(peer)) return true;
    std::lock_guard lock(registry->mutex);
    // A peer the registry does not know stands for itself, so the account's own key counts too.
    return registry->registry.account_of(peer, unix_seconds(unix_now())) == own_account;
  };
}

}  // namespace corvetail::app::swarm_task
