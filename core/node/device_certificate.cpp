#include "core/node/device_certificate.hpp"

#include <algorithm>
#include <limits>

#include "p2p/util/base64url.hpp"
#include "p2p/util/byte_order.hpp"

namespace corvetail::core {
namespace {

constexpr std::size_t kAccountKeyAt = 2;
constexpr std::size_t kDeviceKeyAt = 34;
constexpr std::size_t kNotBeforeAt = 66;
constexpr std::size_t kNotAfterAt = 74;
constexpr std::size_t kAccountSignatureAt = 82;
constexpr std::size_t kDeviceSignatureAt = 146;
constexpr std::string_view kAccountContext = "crvt3/devcert/v1";
constexpr std::string_view kDeviceContext = "crvt3/devcert/v1/device";

// The context, one zero byte, then the certificate's first `covered` bytes.
Bytes signed_message(std::string_view context, const DeviceCertificate& cert, std::size_t covered) {
  Bytes message(context.begin(), context.end());
  message.push_back(0);
  message.insert(message.end(), cert.begin(), cert.begin() + static_cast<std::ptrdiff_t>(covered));
  return message;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

ByteView field(const DeviceCertificate& cert, std::size_t at, std::size_t size) {
  return ByteView(cert).subspan(at, size);
}

}  // namespace

std::string_view device_cert_error_text(DeviceCertError error) {
  switch (error) {
    case DeviceCertError::WrongSize: return "el certificado de dispositivo no tiene el tamaño de un v1";
    case DeviceCertError::UnknownVersion: return "versión o banderas de certificado desconocidas";
    case DeviceCertError::NotEd25519: return "el certificado trae una clave que no es Ed25519";
    case DeviceCertError::SameKeys: return "la clave de la cuenta y la del dispositivo son la misma";
    case DeviceCertError::BadSignature: return "una firma del certificado no cuadra";
    case DeviceCertError::Expired: return "el certificado de dispositivo caducó";
    case DeviceCertError::NotYetValid: return "el certificado de dispositivo aún no es válido";
    case DeviceCertError::BadLifetime: return "la duración del certificado no es admisible";
  }
  return "";
}

tl::expected<DeviceCertificate, DeviceCertError> sign_device_certificate(const p2p::Keypair& account,
                                                                         const p2p::Keypair& device,
                                                                         std::uint64_t not_before,
                                                                         std::uint64_t lifetime) {
  const auto& account_key = account.public_key().ed25519_bytes();
  const auto& device_key = device.public_key().ed25519_bytes();
  if (account_key == device_key) return tl::unexpected(DeviceCertError::SameKeys);
  if (lifetime == 0 || lifetime > kDeviceCertificateMaxLifetime ||
      not_before > std::numeric_limits<std::uint64_t>::max() - lifetime) {
    return tl::unexpected(DeviceCertError::BadLifetime);
  }
  DeviceCertificate cert{};
  cert[0] = 1;
  cert[1] = 0;
  std::copy(account_key.begin(), account_key.end(), cert.begin() + kAccountKeyAt);
  std::copy(device_key.begin(), device_key.end(), cert.begin() + kDeviceKeyAt);
  store_be64(cert.data() + kNotBeforeAt, not_before);
  store_be64(cert.data() + kNotAfterAt, not_before + lifetime);

  auto account_signature = account.sign(signed_message(kAccountContext, cert, kAccountSignatureAt));
  if (!account_signature || account_signature->size() != 64) return tl::unexpected(DeviceCertError::BadSignature);
  std::copy(account_signature->begin(), account_signature->end(), cert.begin() + kAccountSignatureAt);
  auto device_signature = device.sign(signed_message(kDeviceContext, cert, kDeviceSignatureAt));
  if (!device_signature || device_signature->size() != 64) return tl::unexpected(DeviceCertError::BadSignature);
  std::copy(device_signature->begin(), device_signature->end(), cert.begin() + kDeviceSignatureAt);
  return cert;
}

Result<DeviceCertificate> issue_device_certificate(const p2p::Keypair& account, const p2p::Keypair& device,
                                                   std::uint64_t now) {
  auto cert = sign_device_certificate(account, device, now, kDeviceCertificateIssueLifetime);
  if (!cert) {
    return fail(std::string("no se pudo emitir el certificado de dispositivo: ") +
                std::string(device_cert_error_text(cert.error())));
  }
  return *cert;
}

std::string device_certificate_text(std::string_view agent_text, const DeviceCertificate& certificate) {
  return std::string(agent_text) + "|dc=" + base64url_encode(certificate);
}

std::optional<DeviceCertificate> parse_device_certificate(std::string_view agent_text) {
  while (true) {
    auto bar = agent_text.find('|');
    auto part = agent_text.substr(0, bar);
    if (part.size() >= 3 && part.starts_with("dc=")) {
      auto bytes = base64url_decode(part.substr(3));
      if (!bytes || bytes->size() != kDeviceCertificateSize) return std::nullopt;
      DeviceCertificate cert;
      std::copy(bytes->begin(), bytes->end(), cert.begin());
      return cert;
    }
    if (bar == std::string_view::npos) return std::nullopt;
    agent_text.remove_prefix(bar + 1);
  }
}

tl::expected<void, DeviceCertError> check_device_certificate(const DeviceCertificate& cert, std::uint64_t now) {
  if (cert[0] != 1 || cert[1] != 0) return tl::unexpected(DeviceCertError::UnknownVersion);
  auto account = p2p::ed25519_public_key_from_bytes(field(cert, kAccountKeyAt, 32));
  auto device = p2p::ed25519_public_key_from_bytes(field(cert, kDeviceKeyAt, 32));
  if (!account || !device) return tl::unexpected(DeviceCertError::NotEd25519);
  if (*account == *device) return tl::unexpected(DeviceCertError::SameKeys);
  auto not_before = load_be64(cert.data() + kNotBeforeAt);
  auto not_after = load_be64(cert.data() + kNotAfterAt);
  if (not_before >= not_after || not_after - not_before > kDeviceCertificateMaxLifetime) {
    return tl::unexpected(DeviceCertError::BadLifetime);
  }
  if (saturating_add(now, kDeviceCertificateSkew) < not_before) return tl::unexpected(DeviceCertError::NotYetValid);
  if (saturating_add(not_after, kDeviceCertificateSkew) < now) return tl::unexpected(DeviceCertError::Expired);
  if (!account->verify(signed_message(kAccountContext, cert, kAccountSignatureAt),
                       field(cert, kAccountSignatureAt, 64)) ||
      !device->verify(signed_message(kDeviceContext, cert, kDeviceSignatureAt), field(cert, kDeviceSignatureAt, 64))) {
    return tl::unexpected(DeviceCertError::BadSignature);
  }
  return {};
}

p2p::PeerId certificate_account(const DeviceCertificate& cert) {
  return p2p::PeerId::from_public_key(*p2p::ed25519_public_key_from_bytes(field(cert, kAccountKeyAt, 32)));
}

p2p::PeerId certificate_device(const DeviceCertificate& cert) {
  return p2p::PeerId::from_public_key(*p2p::ed25519_public_key_from_bytes(field(cert, kDeviceKeyAt, 32)));
}

std::uint64_t certificate_not_after(const DeviceCertificate& cert) { return load_be64(cert.data() + kNotAfterAt); }

}  // namespace corvetail::core
