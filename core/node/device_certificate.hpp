#pragma once
// Device certificates: an account key vouches for one device key for at most 31 days,
// signed by both. 210 bytes: version 1, flags 0, account key, device key, not before,
// not after (big-endian seconds), account signature, device signature. Announced in the
// identify agent text as a "dc=" part in unpadded URL-safe base64.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "p2p/identity/keypair.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

inline constexpr std::size_t kDeviceCertificateSize = 210;
inline constexpr std::uint64_t kDeviceCertificateMaxLifetime = 2'678'400;  // 31 days
inline constexpr std::uint64_t kDeviceCertificateIssueLifetime = 2'592'000;  // 30 days
/// Clock difference tolerated between devices, in seconds.
inline constexpr std::uint64_t kDeviceCertificateSkew = 600;

using DeviceCertificate = std::array<std::uint8_t, kDeviceCertificateSize>;

enum class DeviceCertError : std::uint8_t {
  WrongSize = 0,
  UnknownVersion = 1,
  NotEd25519 = 2,
  SameKeys = 3,
  BadSignature = 4,
  Expired = 5,
  NotYetValid = 6,
  BadLifetime = 7,
};

std::string_view device_cert_error_text(DeviceCertError error);

tl::expected<DeviceCertificate, DeviceCertError> sign_device_certificate(const p2p::Keypair& account,
                                                                         const p2p::Keypair& device,
                                                                         std::uint64_t not_before,
                                                                         std::uint64_t lifetime);

/// The start-up certificate: valid from `now` for 30 days. The failure's text begins with
/// "no se pudo emitir el certificado de dispositivo: ".
Result<DeviceCertificate> issue_device_certificate(const p2p::Keypair& account, const p2p::Keypair& device,
                                                   std::uint64_t now);

/// `agent_text` + "|dc=" + the certificate's text form.
std::string device_certificate_text(std::string_view agent_text, const DeviceCertificate& certificate);

/// The certificate of the first "dc=" part of an agent text, if that part holds one.
std::optional<DeviceCertificate> parse_device_certificate(std::string_view agent_text);

tl::expected<void, DeviceCertError> check_device_certificate(const DeviceCertificate& certificate,
                                                             std::uint64_t now);

/// The certificate's fields, for a certificate that passed the check.
p2p::PeerId certificate_account(const DeviceCertificate& certificate);
p2p::PeerId certificate_device(const DeviceCertificate& certificate);
std::uint64_t certificate_not_after(const DeviceCertificate& certificate);

}  // namespace corvetail::core
