#pragma once
// The check both ends of a QUIC handshake run on the certificates the other end presented:
// exactly one certificate, passing every check of `tls_parse_certificate`, and (when the dialer
// knows whom it dials) naming that peer. The answer is the peer, or the sentence the failed
// handshake reports.
#include <optional>
#include <span>
#include <string>
#include <tl/expected.hpp>

#include "p2p/identity/peer_id.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::p2p::tls {

inline constexpr std::string_view kOneCertificateOnly = "libp2p-tls requires exactly one certificate";
inline constexpr std::string_view kUnexpectedPeer = "invalid certificate: application verification failure";

tl::expected<PeerId, std::string> verify_presented_certificates(std::span<const ByteView> chain,
                                                                const std::optional<PeerId>& expected_peer);

}  // namespace corvetail::p2p::tls
